// Byte-stream writers: little-endian encodings, flush boundaries, the file
// writer's error keeping and short writes, the socket writer's behaviour on a
// closed peer, counters and progress records.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
// count; the writer must send the rest instead of dropping it.
TEST(WriterTest, SnapshotWriterContinuesShortWrites) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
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
    SnapshotWriter w(fds[1], size);
    w.writeBytes(data.data(), size);
    w.flush();
    EXPECT_EQ(nullptr, w.getError());
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(received == data) << received.size();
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
  close(fds[0]);

  Progress silent(0);
  silent.report(50);
  EXPECT_EQ(50, silent.getLastPercent());
  EXPECT_DEATH(silent.updateProgressImpl(100), "percent < 100");
  EXPECT_DEATH(silent.updateProgressImpl(0), "percent > 0");
}
