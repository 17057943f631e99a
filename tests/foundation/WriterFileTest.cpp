// Byte-stream writers on every build (also under wine): little-endian
// encodings, flush boundaries, the file writer's error rule and counters
// patched in place, also past 4 GB. The socket and signal cases are in
// WriterTest.cpp (POSIX) and tests/windows/WindowsSocketWriterTest.cpp.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/SnapshotWriter.h"
#include "tests/database/TestBytes.h"

namespace {

using ByteList = std::vector<unsigned char>;

#ifndef O_BINARY
#define O_BINARY 0  // POSIX knows no text mode
#endif

// A file in the temporary directory, removed with the holder (Windows cannot
// remove a file that is still open, so not before). Reopened after mkstemp,
// whose descriptor on Windows lets nobody else open the file.
class TempFile {
 public:
  TempFile() {
#ifdef _WIN32
    const char* directory = std::getenv("TEMP");
#else
    const char* directory = std::getenv("TMPDIR");
#endif
    myPath = std::string(directory != nullptr && directory[0] != 0 ? directory : "/tmp") + "/cvp-writer-XXXXXX";
    myFd = mkstemp(&myPath[0]);
    if (myFd >= 0) {
      close(myFd);
      myFd = open(myPath.c_str(), O_RDWR | O_BINARY);
    }
  }
  ~TempFile() {
    if (myFd >= 0) close(myFd);
    unlink(myPath.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return myFd; }
  const std::string& path() const { return myPath; }

  // count bytes from offset.
  ByteList read(int64_t offset, size_t count) const {
    ByteList out(count);
    if (lseek(myFd, offset, SEEK_SET) != offset) return ByteList();
    size_t got = 0;
    for (int n; got < count && (n = ::read(myFd, out.data() + got, (unsigned)(count - got))) > 0;) got += (size_t)n;
    out.resize(got);
    return out;
  }
  int64_t size() const { return lseek(myFd, 0, SEEK_END); }

 private:
  std::string myPath;
  int myFd;
};

}  // namespace

TEST(WriterTest, EncodingsAreLittleEndianByShifts) {
  struct Case {
    const char* name;
    void (*write)(AbstractWriter&);
    ByteList expected;
  } cases[] = {
      {"string null", [](AbstractWriter& w) { w.writeString(nullptr); }, {0xff, 0xff, 0xff, 0xff}},
      {"string empty", [](AbstractWriter& w) { w.writeString(""); }, {0, 0, 0, 0}},
      {"string", [](AbstractWriter& w) { w.writeString("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"int -2", [](AbstractWriter& w) { w.writeInt(-2); }, {0xfe, 0xff, 0xff, 0xff}},
      {"long 1", [](AbstractWriter& w) { w.writeLong(1); }, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"long halves", [](AbstractWriter& w) { w.writeLong(0x0102030405060708LL); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"short", [](AbstractWriter& w) { w.writeShort(0x12345); }, {0x45, 0x23}},
      {"byte", [](AbstractWriter& w) { w.writeByte(0x1ff); }, {0xff}},
      {"oid 32", [](AbstractWriter& w) { w.writeOID((1LL << 32) | 5); }, {5, 0, 0, 0}},
      {"float", [](AbstractWriter& w) { w.writeFloat(1.0f); }, {0, 0, 0x80, 0x3f}},
      {"double", [](AbstractWriter& w) { w.writeDouble(-2.0); }, {0, 0, 0, 0, 0, 0, 0, 0xc0}},
      {"wstring", [](AbstractWriter& w) { const wchar_t s[] = {L'A', (wchar_t)0x1F600}; w.writeWString(2, s); },
       {2, 0, 0, 0, 'A', 0, 0x00, 0xf6}},
      {"primitives I", [](AbstractWriter& w) { int a[] = {1, -1}; EXPECT_TRUE(w.writePrimitives(a, 'I', 2)); },
       {1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}},
      {"primitives C", [](AbstractWriter& w) { uint16_t a[] = {0x0102}; EXPECT_TRUE(w.writePrimitives(a, 'C', 1)); },
       {2, 1}},
      {"primitives J", [](AbstractWriter& w) { int64_t a[] = {-2}; EXPECT_TRUE(w.writePrimitives(a, 'J', 1)); },
       {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      {"primitives count 0", [](AbstractWriter& w) { int a = 1; EXPECT_TRUE(w.writePrimitives(&a, 'I', 0)); }, {}},
      {"primitives L", [](AbstractWriter& w) { int a = 1; EXPECT_FALSE(w.writePrimitives(&a, 'L', 1)); }, {}},
      {"primitives [", [](AbstractWriter& w) { int a = 1; EXPECT_FALSE(w.writePrimitives(&a, '[', 1)); }, {}},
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
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  {
    SnapshotWriter w(file.fd());
    ByteList filler(SnapshotWriter::kFileBufferSize - 2, 0x11);
    w.writeBytes(filler.data(), (int)filler.size());
    w.writeInt(0x44332211);
    w.writeInt(-1);
  }
  ASSERT_EQ((int64_t)SnapshotWriter::kFileBufferSize + 6, file.size());
  EXPECT_EQ(ByteList({0x11, 0x11, 0x11, 0x22, 0x33, 0x44, 0xff, 0xff, 0xff, 0xff}),
            file.read(SnapshotWriter::kFileBufferSize - 4, 10));
}

// A lost write is never success: the first failure's text is kept (in
// English whatever the locale), and after it nothing more reaches the
// descriptor, even when it would take bytes again, so a file never has a gap
// in the middle with later data after it. (The socket writer follows the
// same rule: WriterTest.cpp.)
TEST(WriterTest, FileWriterStopsAtItsFirstFailure) {
  TempFile file;
  ASSERT_GE(file.fd(), 0);
  int target = dup(file.fd());
  ASSERT_GE(target, 0);
  SnapshotWriter w(target, 16);
  int readOnly = open(file.path().c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  // dup2 answers the descriptor on POSIX, 0 on Windows.
  ASSERT_GE(dup2(readOnly, target), 0);  // writes fail: EBADF
  EXPECT_EQ(nullptr, w.getError());
  w.writeLong(1);
  w.flush();
  ASSERT_NE(nullptr, w.getError());
  EXPECT_STREQ("Bad file number", w.getError());  // English, not the C library's text
  ASSERT_GE(dup2(file.fd(), target), 0);          // the descriptor works again
  w.writeLong(2);
  w.flush();
  EXPECT_STREQ("Bad file number", w.getError());
  EXPECT_EQ(0, w.getBufferedCount());
  EXPECT_EQ(0, file.size()) << "bytes written after the failure";
  close(readOnly);
  close(target);
}

// Placeholders are patched at their file position, which passes 4 GB in a
// large heap dump: written at the start of the file and past 4 GB (a sparse
// file), the rest of the file is left as it was.
TEST(WriterTest, CounterPatchesItsPlaceholder) {
  for (int64_t start : {INT64_C(0), (INT64_C(1) << 32) + 3}) {
    SCOPED_TRACE(start);
    TempFile file;
    ASSERT_GE(file.fd(), 0);
    ASSERT_EQ(start, lseek(file.fd(), start, SEEK_SET));
    SnapshotWriter w(file.fd(), 8);
    w.writeInt(7);
    SnapshotWriter::Counter counter(w);
    SnapshotWriter::Counter wide(w, true);
    w.writeInt(8);
    w.flush();
    EXPECT_EQ(Bytes().i32(7).i32(0).i64(0).i32(8).b, file.read(start, 20));
    lseek(file.fd(), 0, SEEK_END);
    counter.add(3);
    counter.add(2);
    counter.commit();
    wide.add(1LL << 33);
    wide.commit();
    w.writeInt(9);
    w.flush();
    EXPECT_EQ(Bytes().i32(7).i32(5).i64(1LL << 33).i32(8).i32(9).b, file.read(start, 100));
    EXPECT_EQ(nullptr, w.getError());
  }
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
    TempFile file;
    ASSERT_GE(file.fd(), 0);
    {
      SnapshotWriter w(file.fd(), 8);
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
    ByteList expected = Bytes()
                            .i32(0x11111111)
                            .i32(0x30)
                            .i32(0x31)
                            .i32(0x32)
                            .i32(0x44444444)
                            .i32(0x20)
                            .i32(0x21)
                            .i32(0x22)
                            .i32(0x55555555)
                            .b;
    EXPECT_EQ(expected, file.read(0, (size_t)file.size()));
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
