// The primitive-data section of a heap dump and the numbering's 32-bit
// limit, without a JVM: pieces built from reported values, blocks before
// array pieces whatever the order of the reports, in-place values for an
// object reported again later, the offset table and its padding.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"

namespace {

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/cvp-heapdump-XXXXXX";
    myFd = mkstemp(name);
    myName = name;
  }
  ~TempFile() {
    close(myFd);
    unlink(myName.c_str());
  }
  int fd() const { return myFd; }
  std::vector<unsigned char> bytes() const {
    std::vector<unsigned char> out;
    FILE* f = fopen(myName.c_str(), "rb");
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back((unsigned char)c);
    fclose(f);
    return out;
  }

 private:
  int myFd;
  std::string myName;
};

int64_t readLong(const std::vector<unsigned char>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | b[at + i];
  return (int64_t)v;
}

int32_t readInt(const std::vector<unsigned char>& b, size_t at) { return (int32_t)readLong(b, at); }

jvalue value(char type, int64_t v) {
  jvalue out;
  std::memset(&out, 0, sizeof out);
  switch (type) {
    case 'Z': out.z = (jboolean)v; break;
    case 'B': out.b = (jbyte)v; break;
    case 'I': out.i = (jint)v; break;
    case 'J': out.j = v; break;
    default: break;
  }
  return out;
}

struct Section {
  std::vector<unsigned char> file;
  size_t dataStart;
  int64_t dataSize;
  std::vector<int64_t> offsets;
};

// Reads back what a section wrote after `prefix` bytes of other content.
Section parse(const std::vector<unsigned char>& file, size_t prefix) {
  Section s;
  s.file = file;
  EXPECT_EQ(file[prefix], PrimitiveSection::kRecordCode);
  s.dataSize = readLong(file, prefix + 1);
  s.dataStart = prefix + 9;
  size_t at = s.dataStart + (size_t)s.dataSize;
  int count = readInt(file, at);
  at += 4;
  while (at % 8 != 0) {
    EXPECT_EQ(file[at], 0) << "padding";
    at++;
  }
  for (int i = 0; i < count; i++) s.offsets.push_back(readLong(file, at + 8 * (size_t)i));
  EXPECT_EQ(at + 8 * (size_t)count, file.size());
  return s;
}

std::vector<unsigned char> piece(const Section& s, int index, int size) {
  size_t at = (size_t)s.offsets[index];
  return std::vector<unsigned char>(s.file.begin() + at, s.file.begin() + at + size);
}

// Objects: 1 an instance (boolean a, long b, int c: block of 13 bytes),
// 2 an instance whose values never come, 3 an int[] {1, 2}, 4 an empty
// int[], 5 a class's static block of one int, reported after object 1's
// values are out and then again for object 1 (the in-place path). The
// array is reported first, yet its piece follows the blocks: with room for
// exactly the blocks, and with more room than they take (object 2's block
// is counted but never comes), which leaves a gap the end closes.
TEST(HeapDumpPrimitives, BlocksComeFirstThenArraysWithOffsetsAndPadding) {
  for (int64_t room : {17, 17 + 13 + 1000}) {
    for (int prefix : {0, 1, 3, 4}) {  // the padding depends on where the section starts
      SCOPED_TRACE("room " + std::to_string(room) + ", prefix " + std::to_string(prefix));
      TempFile file;
      {
        SnapshotWriter writer(file.fd(), 64);  // a small buffer: pieces cross flushes
        for (int i = 0; i < prefix; i++) writer.writeByte(0xEE);
        PrimitiveSection section(writer, 5);
        ASSERT_TRUE(section.allocated());
        section.begin(room);
        const jint elements[] = {1, 2};
        EXPECT_TRUE(section.array(3, 'I', 2, elements));
        EXPECT_TRUE(section.fieldValue(1, 13, 0, 'Z', value('Z', 1)));
        EXPECT_TRUE(section.fieldValue(1, 13, 9, 'I', value('I', 3)));
        EXPECT_TRUE(section.fieldValue(5, 4, 0, 'I', value('I', -2)));
        // Object 1 again after object 5 began: written into its piece in place.
        EXPECT_TRUE(section.fieldValue(1, 13, 1, 'J', value('J', 2)));
        EXPECT_FALSE(section.fieldValue(1, 13, 1, 'L', value('J', 0)));  // not primitive
        EXPECT_TRUE(section.array(4, 'I', 0, elements));
        EXPECT_TRUE(section.array(3, 'I', 2, elements));  // a second report adds nothing
        int64_t expected = 0;
        EXPECT_EQ(section.end(nullptr, &expected), 25);
        EXPECT_EQ(expected, 25);
        writer.flush();
        ASSERT_EQ(writer.getError(), nullptr);
      }
      Section s = parse(file.bytes(), (size_t)prefix);  // also: nothing after the table
      ASSERT_EQ(s.offsets.size(), 6u);
      EXPECT_EQ(s.dataSize, 13 + 4 + 8);
      EXPECT_EQ(s.offsets[0], 0);
      EXPECT_EQ(s.offsets[2], 0) << "no values, no piece";
      EXPECT_EQ(s.offsets[4], 0) << "an empty array has no piece";
      EXPECT_EQ(s.offsets[1], (int64_t)s.dataStart);
      EXPECT_EQ(piece(s, 1, 13), (std::vector<unsigned char>{1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
      EXPECT_EQ(piece(s, 5, 4), (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}));
      EXPECT_EQ(piece(s, 3, 8), (std::vector<unsigned char>{1, 0, 0, 0, 2, 0, 0, 0}));
      EXPECT_EQ(s.offsets[5], s.offsets[1] + 13);
      EXPECT_EQ(s.offsets[3], s.offsets[5] + 4) << "the array's piece right after the blocks";
    }
  }
}

// Past 2^31 - 1 objects the file's 32-bit ids and counts would wrap: the
// numbering refuses instead and leaves the tag alone.
TEST(HeapDumpNumbering, RefusesTheIndexPastTheThirtyTwoBitLimit) {
  TempFile file;
  SnapshotWriter writer(file.fd());
  HeapDumpDiagnostics diagnostics;
  HeapDumpState state(nullptr, writer, diagnostics);
  state.generation = 3;
  jlong first = state.assignObjectIndex(0);
  EXPECT_EQ(state.getObjectIndexOfTag(first), 1);
  EXPECT_EQ(HeapDumpState::getGeneration(first), 3) << "an object without a generation gets the current one";
  jlong kept = state.assignObjectIndex((jlong)(7ULL << 32));
  EXPECT_EQ(HeapDumpState::getGeneration(kept), 7) << "a generation already set stays";
  EXPECT_EQ(state.getObjectIndexOfTag(kept), 2);

  state.skipIndexes(INT_MAX - 4);
  EXPECT_EQ(state.getObjectIndexOfTag(state.assignObjectIndex(0)), INT_MAX - 1);
  EXPECT_EQ(state.getObjectIndexOfTag(state.assignObjectIndex(0)), INT_MAX);
  EXPECT_FALSE(state.overflowed());
  EXPECT_EQ(state.getObjectCount(), INT_MAX);
  EXPECT_EQ(state.assignObjectIndex(12345), 12345);
  EXPECT_TRUE(state.overflowed());
  EXPECT_EQ(state.getObjectCount(), INT_MAX);
}

}  // namespace
