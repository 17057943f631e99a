// Byte-stream writers: little-endian encodings, flush boundaries, the one
// flush loop and its error rule for files and sockets (short writes, first
// error kept, nothing after it, English texts), the idle timeout for a peer
// that stops reading, counters, progress records and the held stream.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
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

namespace {

std::vector<unsigned char> v(std::initializer_list<int> bytes) {
  std::vector<unsigned char> out;
  for (int b : bytes) out.push_back((unsigned char)b);
  return out;
}

std::vector<unsigned char> readAll(int fd) {
  std::vector<unsigned char> out;
  unsigned char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) out.insert(out.end(), buffer, buffer + n);
  return out;
}

int tempFile() {
  char name[] = "/tmp/cvp-writer-XXXXXX";
  int fd = mkstemp(name);
  unlink(name);
  return fd;
}

}  // namespace

TEST(WriterTest, EncodingsAreLittleEndianByShifts) {
  struct Case {
    const char* name;
    void (*write)(AbstractWriter&);
    std::vector<unsigned char> expected;
  } cases[] = {
      {"string null", [](AbstractWriter& w) { w.writeString(nullptr); }, v({0xff, 0xff, 0xff, 0xff})},
      {"string empty", [](AbstractWriter& w) { w.writeString(""); }, v({0, 0, 0, 0})},
      {"string", [](AbstractWriter& w) { w.writeString("ab"); }, v({2, 0, 0, 0, 'a', 'b'})},
      {"int -2", [](AbstractWriter& w) { w.writeInt(-2); }, v({0xfe, 0xff, 0xff, 0xff})},
      {"long 1", [](AbstractWriter& w) { w.writeLong(1); }, v({1, 0, 0, 0, 0, 0, 0, 0})},
      {"long halves", [](AbstractWriter& w) { w.writeLong(0x0102030405060708LL); }, v({8, 7, 6, 5, 4, 3, 2, 1})},
      {"short", [](AbstractWriter& w) { w.writeShort(0x12345); }, v({0x45, 0x23})},
      {"byte", [](AbstractWriter& w) { w.writeByte(0x1ff); }, v({0xff})},
      {"oid 32", [](AbstractWriter& w) { w.writeOID((1LL << 32) | 5); }, v({5, 0, 0, 0})},
      {"float", [](AbstractWriter& w) { w.writeFloat(1.0f); }, v({0, 0, 0x80, 0x3f})},
      {"double", [](AbstractWriter& w) { w.writeDouble(-2.0); }, v({0, 0, 0, 0, 0, 0, 0, 0xc0})},
      {"wstring", [](AbstractWriter& w) { const wchar_t s[] = {L'A', (wchar_t)0x1F600}; w.writeWString(2, s); },
       v({2, 0, 0, 0, 'A', 0, 0x00, 0xf6})},
      {"primitives I", [](AbstractWriter& w) { int a[] = {1, -1}; EXPECT_TRUE(w.writePrimitives(a, 'I', 2)); },
       v({1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff})},
      {"primitives C", [](AbstractWriter& w) { uint16_t a[] = {0x0102}; EXPECT_TRUE(w.writePrimitives(a, 'C', 1)); },
       v({2, 1})},
      {"primitives J", [](AbstractWriter& w) { int64_t a[] = {-2}; EXPECT_TRUE(w.writePrimitives(a, 'J', 1)); },
       v({0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})},
      {"primitives count 0", [](AbstractWriter& w) { int a = 1; EXPECT_TRUE(w.writePrimitives(&a, 'I', 0)); }, v({})},
      {"primitives L", [](AbstractWriter& w) { int a = 1; EXPECT_FALSE(w.writePrimitives(&a, 'L', 1)); }, v({})},
      {"primitives [", [](AbstractWriter& w) { int a = 1; EXPECT_FALSE(w.writePrimitives(&a, '[', 1)); }, v({})},
  };
  for (const Case& c : cases) {
    for (int capacity : {1, 3, 64}) {  // values straddle flushes at every position
      CaptureWriter w(capacity);
      c.write(w);
      EXPECT_EQ(c.expected, w.all()) << c.name << " capacity " << capacity;
    }
  }
}

TEST(WriterTest, SnapshotWriterValueAcrossTheBufferEnd) {
  int fd = tempFile();
  ASSERT_GE(fd, 0);
  {
    SnapshotWriter w(fd);
    std::vector<unsigned char> filler(SnapshotWriter::kFileBufferSize - 2, 0x11);
    w.writeBytes(filler.data(), (int)filler.size());
    w.writeInt(0x44332211);
    w.writeInt(-1);
  }
  std::vector<unsigned char> file = readAll(fd);
  ASSERT_EQ((size_t)SnapshotWriter::kFileBufferSize + 6, file.size());
  size_t at = SnapshotWriter::kFileBufferSize - 2;
  EXPECT_EQ(v({0x11, 0x22, 0x33, 0x44, 0xff, 0xff, 0xff, 0xff}), std::vector<unsigned char>(file.begin() + at, file.end()));
  close(fd);
}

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

// One error rule for both writers: after the first failure nothing more
// reaches the descriptor, even when it would take bytes again, so a file or
// stream never has a gap in the middle with later data after it.
TEST(WriterTest, NothingIsWrittenAfterTheFirstFailure) {
  for (bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "file");
    int fds[2];
    ASSERT_EQ(0, socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds));
    int target = dup(fds[1]);
    ASSERT_GE(target, 0);
    std::unique_ptr<AbstractWriter> w;
    if (socket) {
      w.reset(new SocketWriter(target, 16));
    } else {
      w.reset(new SnapshotWriter(target, 16));
    }
    int broken = open("/dev/null", O_RDONLY);
    ASSERT_GE(broken, 0);
    ASSERT_EQ(target, dup2(broken, target));  // writes to a read-only descriptor fail: EBADF
    w->writeLong(1);
    w->flush();
    ASSERT_NE(nullptr, w->getError());
    if (!socket) {
      EXPECT_STREQ("Bad file number", w->getError());  // English, not the C library's text
    }
    ASSERT_EQ(target, dup2(fds[1], target));  // the descriptor works again
    w->writeLong(2);
    w->flush();
    w.reset();
    close(target);
    close(fds[1]);
    close(broken);
    unsigned char buffer[64];
    EXPECT_EQ(0, read(fds[0], buffer, sizeof(buffer))) << "bytes written after the failure";
    close(fds[0]);
  }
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

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

// A peer that takes nothing fails the stream after the idle timeout instead
// of blocking the writer; the error names the time.
TEST(WriterTest, SocketWriterGivesUpOnAPeerThatStopsReading) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  const int timeoutMs = 300;
  auto start = std::chrono::steady_clock::now();
  {
    SocketWriter w(fds[0], 8192, true, timeoutMs);
    std::vector<unsigned char> data(8 << 20, 1);
    w.writeBytes(data.data(), (int)data.size());
    w.flush();
    ASSERT_NE(nullptr, w.getError());
    EXPECT_STREQ("the receiver took nothing for 300 ms", w.getError());
  }
  int64_t took = elapsedMs(start);
  EXPECT_GE(took, timeoutMs);
  // Once failed, the rest of the data is dropped at once: one timeout, not
  // one per buffer (1024 buffers here).
  EXPECT_LT(took, 100 * timeoutMs);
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

TEST(WriterTest, CounterPatchesItsPlaceholder) {
  int fd = tempFile();
  ASSERT_GE(fd, 0);
  SnapshotWriter w(fd, 8);
  w.writeInt(7);
  SnapshotWriter::Counter counter(w);
  SnapshotWriter::Counter wide(w, true);
  w.writeInt(8);
  w.flush();
  EXPECT_EQ(Bytes().i32(7).i32(0).i64(0).i32(8).b, readAll(fd));
  lseek(fd, 0, SEEK_END);
  counter.add(3);
  counter.add(2);
  counter.commit();
  wide.add(1LL << 33);
  wide.commit();
  w.writeInt(9);
  w.flush();
  EXPECT_EQ(Bytes().i32(7).i32(5).i64(1LL << 33).i32(8).i32(9).b, readAll(fd));
  EXPECT_EQ(nullptr, w.getError());
  close(fd);
}

// A section whose later part goes through a region while the writer goes
// on with the earlier part: the region's bytes land behind room kept for
// the earlier part, and room not used is closed by moving them down and
// cutting the file there. Small buffers, so both streams flush midway.
TEST(WriterTest, RegionBehindTheWriterAndTheRoomClosed) {
  struct Case {
    const char* name;
    int room;  // kept for the writer's part, which takes 16 bytes
  } cases[] = {{"the room used exactly", 16}, {"room left over", 29}, {"more room than the region's bytes", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = tempFile();
    ASSERT_GE(fd, 0);
    {
      SnapshotWriter w(fd, 8);
      w.writeInt(0x11111111);
      int64_t start = w.position();
      SnapshotWriter::Region region(w, start + c.room, 4);
      for (int i = 0; i < 3; i++) {
        region.writeInt(0x20 + i);
        w.writeInt(0x30 + i);  // interleaved, as a walk reports them
      }
      w.writeInt(0x44444444);
      region.flush();
      EXPECT_EQ(start + c.room + 12, region.end());
      int64_t written = start + 16;
      if (c.room > 16) w.moveDown(start + c.room, written, 12);
      w.cutAt(written + 12);
      w.writeInt(0x55555555);  // goes on after the region's bytes
      w.flush();
      EXPECT_EQ(nullptr, w.getError());
    }
    EXPECT_EQ(Bytes()
                  .i32(0x11111111)
                  .i32(0x30)
                  .i32(0x31)
                  .i32(0x32)
                  .i32(0x44444444)
                  .i32(0x20)
                  .i32(0x21)
                  .i32(0x22)
                  .i32(0x55555555)
                  .b,
              readAll(fd));
    close(fd);
  }
}

// The region's failure is the writer's: the first one is kept there.
TEST(WriterTest, ARegionsFailureIsKeptByItsWriter) {
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  SnapshotWriter w(full, 16);
  {
    SnapshotWriter::Region region(w, 0, 4);
    region.writeInt(1);
    region.writeInt(2);
  }
  EXPECT_NE(nullptr, w.getError());
  close(full);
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
    EXPECT_EQ(v({42, 0, 0, 0}), std::vector<unsigned char>(got, got + 4));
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
  EXPECT_EQ(v({0, 0, 0, 0, 0x07, 0x5b, 0xcd, 0x15, 0x00, 0x01, 0x88, 0xf8, 0, 0, 0, 0x2a}),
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

// A capture sends its records with the application stopped: a receiver whose
// buffers are full holds them up for the idle timeout once, then the
// records stop.
TEST(ProgressTest, AStalledReceiverCostsOneTimeout) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  fillSocket(fds[0]);
  const int timeoutMs = 200;
  Progress progress(fds[0], timeoutMs);
  auto start = std::chrono::steady_clock::now();
  progress.report(5);
  EXPECT_GE(elapsedMs(start), timeoutMs);
  EXPECT_EQ(0, progress.getConnection());
  start = std::chrono::steady_clock::now();
  for (int p = 6; p < 99; p++) progress.report(p);
  // No further waits: far less than one more timeout for 93 records.
  EXPECT_LT(elapsedMs(start), timeoutMs);
  close(fds[0]);
  close(fds[1]);
}
