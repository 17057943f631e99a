// Byte-stream writers on POSIX descriptors: the one flush loop and its error
// rule for files and sockets (short writes, first error kept, nothing after
// it, English texts), the idle timeout for a peer that stops reading, counter
// misuse, progress records and the held stream. What every build shares is
// in WriterFileTest.cpp.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HeldStream.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"
#include "foundation/SocketWriter.h"
#include "tests/database/TestBytes.h"
#include "tests/support/StalledReceiverChecks.h"

namespace {

int tempFile() {
  char name[] = "/tmp/cvp-writer-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

}  // namespace

// A lost write is never success: the first failure's text is kept, later
// ones (with other error numbers) do not replace it, and writing goes on.
TEST(WriterTest, SnapshotWriterKeepsTheFirstError) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  SnapshotWriter w(full, 16);
  EXPECT_EQ(nullptr, w.getError());
  w.writeLong(1);
  w.flush();
  ASSERT_NE(nullptr, w.getError());
  std::string first = w.getError();
  EXPECT_EQ(std::string(strerror(ENOSPC)), first);
  int readOnly = open("/dev/null", O_RDONLY);
  ASSERT_GE(readOnly, 0);
  ASSERT_EQ(full, dup2(readOnly, full));  // the next write fails with EBADF
  w.writeLong(2);
  w.flush();
  EXPECT_EQ(first, w.getError());
  EXPECT_EQ(0, w.getBufferedCount());
  close(readOnly);
  close(full);
}

namespace {
void onSignal(int) {}
}  // namespace

// A write interrupted after part of the buffer went out returns a short
// count; the writer must send the rest instead of dropping it. The same loop
// serves the file writer (here on a pipe) and the socket writer.
TEST(WriterTest, BothWritersContinueShortWrites) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "file");
    int fds[2];
    ASSERT_EQ(0, socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds));
    struct sigaction action = {};
    action.sa_handler = onSignal;  // no SA_RESTART: write returns early
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &previous));
    const int size = 1 << 20;
    std::vector<unsigned char> data(size);
    for (int i = 0; i < size; i++) data[i] = (unsigned char)(i * 7 + (i >> 8));
    pthread_t writerThread = pthread_self();
    std::vector<unsigned char> received;
    std::thread reader([&] {
      usleep(100 * 1000);  // the writer has filled the pipe and blocks
      pthread_kill(writerThread, SIGUSR1);
      unsigned char buffer[4096];
      for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) received.insert(received.end(), buffer, buffer + n);
    });
    {
      std::unique_ptr<AbstractWriter> w;
      if (socket) {
        w.reset(new SocketWriter(fds[1], size));
      } else {
        w.reset(new SnapshotWriter(fds[1], size));
      }
      w->writeBytes(data.data(), size);
      w->flush();
      EXPECT_EQ(nullptr, w->getError());
    }
    close(fds[1]);  // the reader's end of data
    reader.join();
    close(fds[0]);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(received == data) << received.size();
  }
}

// The file writer's error rule (WriterFileTest.cpp) holds for the socket
// writer too: after the first failure nothing more reaches the socket, even
// when it would take bytes again, so a stream never has a gap in the middle
// with later data after it.
TEST(WriterTest, NothingIsSentAfterTheFirstFailure) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  int target = dup(fds[1]);
  ASSERT_GE(target, 0);
  std::unique_ptr<AbstractWriter> w(new SocketWriter(target, 16));
  int broken = open("/dev/null", O_RDONLY);
  ASSERT_GE(broken, 0);
  ASSERT_EQ(target, dup2(broken, target));  // sends on a descriptor that is no socket fail
  w->writeLong(1);
  w->flush();
  ASSERT_NE(nullptr, w->getError());
  ASSERT_EQ(target, dup2(fds[1], target));  // the descriptor works again
  w->writeLong(2);
  w->flush();
  w.reset();
  close(target);
  close(fds[1]);
  close(broken);
  unsigned char buffer[64];
  EXPECT_EQ(0, read(fds[0], buffer, sizeof(buffer))) << "bytes sent after the failure";
  close(fds[0]);
}

namespace {
class ErrnoWriter : public AbstractWriter {
 public:
  ErrnoWriter() : AbstractWriter(8, true) {}
  void flush() override { clearBuffer(); }
  using AbstractWriter::setErrorFromErrno;
};
}  // namespace

// The reported text does not depend on the process's locale: the fixed
// English table first, the C library's text only for numbers it lacks.
TEST(WriterTest, ErrorTextsAreTheEnglishTableFirst) {
  struct Case {
    int number;
    std::string expected;
  } cases[] = {
      {EBADF, "Bad file number"},  // the C library says "Bad file descriptor"
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
      {ENOTSOCK, strerror(ENOTSOCK)},  // not in the table
  };
  for (const Case& c : cases) {
    ErrnoWriter w;
    w.setErrorFromErrno(c.number);
    ASSERT_NE(nullptr, w.getError());
    EXPECT_EQ(c.expected, w.getError()) << c.number;
    w.setErrorFromErrno(EIO);
    EXPECT_EQ(c.expected, w.getError()) << "the first error is kept";
  }
}

namespace {
// Fills the socket's send path until it takes nothing more.
void fillSocket(int fd) {
  std::vector<unsigned char> junk(65536, 0x5a);
  while (send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
}
}  // namespace

// A peer that takes nothing fails the stream after the idle timeout instead
// of blocking the writer; the error names the time.
TEST(WriterTest, SocketWriterGivesUpOnAPeerThatStopsReading) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  expectTheStreamGivesUpAfterOneTimeout(fds[0], 0);
  // The caller's socket is left as it was: still blocking.
  EXPECT_EQ(0, fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);
}

// The timeout counts from the last byte the peer took: a reader that is slow
// but keeps reading gets the whole stream.
TEST(WriterTest, SocketWriterWaitsForASlowReader) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  int small = 4096;
  ASSERT_EQ(0, setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)));
  const int size = 256 * 1024;
  std::vector<unsigned char> received;
  std::thread reader([&] {
    unsigned char buffer[8192];
    for (;;) {
      usleep(20 * 1000);
      ssize_t n = read(fds[1], buffer, sizeof(buffer));
      if (n <= 0) break;
      received.insert(received.end(), buffer, buffer + n);
    }
  });
  {
    // Each pause of the reader is a hundredth of the timeout.
    SocketWriter w(fds[0], 8192, true, 2000);
    for (int i = 0; i < size / 4; i++) w.writeInt(i);
    w.flush();
    EXPECT_EQ(nullptr, w.getError());
  }
  shutdown(fds[0], SHUT_WR);
  reader.join();
  EXPECT_EQ((size_t)size, received.size());
  close(fds[0]);
  close(fds[1]);
}

// The table stream is encoded into memory and sent later: the bytes that
// arrive are the bytes written, across chunk boundaries.
TEST(WriterTest, HeldStreamSendsWhatWasWrittenInOrder) {
  HeldStream held(7);
  Bytes expected;
  for (int i = 0; i < 1000; i++) {
    held.writeInt(i * 31);
    expected.i32(i * 31);
  }
  held.writeString("end");
  expected.str("end");
  held.flush();
  EXPECT_EQ((int64_t)expected.b.size(), held.getHeldSize());
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  std::vector<unsigned char> received;
  std::thread reader([&] {
    unsigned char buffer[4096];
    for (ssize_t n; (n = read(fds[1], buffer, sizeof(buffer))) > 0;) received.insert(received.end(), buffer, buffer + n);
  });
  {
    SocketWriter out(fds[0], 16);
    out.writeInt(-7);  // buffered before the held bytes
    held.sendTo(out);
    EXPECT_EQ(nullptr, out.getError());
  }
  shutdown(fds[0], SHUT_WR);
  reader.join();
  Bytes all = Bytes().i32(-7);
  all.b.insert(all.b.end(), expected.b.begin(), expected.b.end());
  EXPECT_TRUE(all.b == received);
  close(fds[0]);
  close(fds[1]);
}

TEST(WriterTest, CounterMisuseIsFatal) {
  int fd = tempFile();
  ASSERT_GE(fd, 0);
  SnapshotWriter w(fd, 8);
  EXPECT_DEATH({ SnapshotWriter::Counter c(w); }, "myCommited");
  EXPECT_DEATH(
      {
        SnapshotWriter::Counter c(w);
        c.commit();
        c.commit();
      },
      "!myCommited");
  close(fd);
}

// A peer that went away must not kill the process with SIGPIPE, and the
// stream's owner learns that the data were lost.
TEST(WriterTest, SocketWriterReportsAClosedPeer) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  {
    SocketWriter w(fds[0]);
    w.writeInt(42);
    w.flush();
    EXPECT_EQ(nullptr, w.getError());
    unsigned char got[4];
    ASSERT_EQ(4, read(fds[1], got, 4));
    EXPECT_EQ(Bytes().i32(42).b, std::vector<unsigned char>(got, got + 4));
    close(fds[1]);
    w.writeInt(43);
    w.flush();
    ASSERT_NE(nullptr, w.getError());
    EXPECT_EQ(std::string(strerror(EPIPE)), w.getError());
  }
  close(fds[0]);
}

TEST(WriterTest, SocketWriterSendsLargeBuffersWhole) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  const int count = 200000;
  std::vector<unsigned char> received;
  std::thread reader([&] {
    unsigned char buffer[1000];
    for (ssize_t n; (n = read(fds[1], buffer, sizeof(buffer))) > 0;) received.insert(received.end(), buffer, buffer + n);
  });
  {
    SocketWriter w(fds[0], 65536);
    for (int i = 0; i < count; i++) w.writeInt(i);
  }
  shutdown(fds[0], SHUT_WR);
  reader.join();
  ASSERT_EQ((size_t)count * 4, received.size());
  Bytes expected;
  for (int i = 0; i < count; i++) expected.i32(i);
  EXPECT_TRUE(expected.b == received);
  close(fds[0]);
  close(fds[1]);
}

TEST(ProgressTest, RecordsAreBigEndianAndOnlyForRisingValues) {
  unsigned char record[Progress::kRecordSize];
  Progress::encodeRecord(42, record);
  EXPECT_EQ(std::vector<unsigned char>({0, 0, 0, 0, 0x07, 0x5b, 0xcd, 0x15, 0x00, 0x01, 0x88, 0xf8, 0, 0, 0, 0x2a}),
            std::vector<unsigned char>(record, record + 16));

  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Progress progress(fds[0]);
  progress.report(10);
  progress.report(10);
  progress.report(7);
  progress.report(11);
  EXPECT_EQ(11, progress.getLastPercent());
  unsigned char got[64];
  ssize_t n = recv(fds[1], got, sizeof(got), MSG_DONTWAIT);
  ASSERT_EQ(32, n);
  Progress::encodeRecord(10, record);
  EXPECT_EQ(0, memcmp(record, got, 16));
  Progress::encodeRecord(11, record);
  EXPECT_EQ(0, memcmp(record, got + 16, 16));
  // A closed connection loses the records, not the process.
  close(fds[1]);
  progress.report(12);
  progress.report(13);
  EXPECT_EQ(13, progress.getLastPercent());
  EXPECT_EQ(0, progress.getConnection());
  close(fds[0]);

  Progress silent(0);
  silent.report(50);
  EXPECT_EQ(50, silent.getLastPercent());
  EXPECT_DEATH(silent.updateProgressImpl(100), "percent < 100");
  EXPECT_DEATH(silent.updateProgressImpl(0), "percent > 0");
}

TEST(ProgressTest, AStalledReceiverCostsOneTimeout) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  fillSocket(fds[0]);
  expectAStalledReceiverCostsOneTimeout(fds[0], 0);
  close(fds[0]);
  close(fds[1]);
}
