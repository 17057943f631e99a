// What a heap dump writes, without a JVM: the primitive-data section
// (pieces built from reported values, blocks before array pieces whatever
// the order of the reports, in-place values for an object reported again
// later, the offset table and its padding; the same section from pieces
// moved behind the records), the numbering's 32-bit limit,
// records kept for later, and the log lines about reports of the VM that
// make no sense.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/DebugSwitches.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/DeferredRecords.h"
#include "snapshot/FieldReferenceRecords.h"
#include "snapshot/HeapDumpCallbacks.h"
#include "snapshot/HeapDumpDiagnostics.h"
#include "snapshot/HeapDumpPrimitiveLog.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"
#include "tests/support/MemoryWriter.h"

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

// The pieces of a dump taken in one walk go to the file where the records
// will go, and move behind them once the records' size is known: the
// section must come out as the walk-per-step section for the same reports,
// whether the records take more room than the pieces (the move is clear of
// them) or less (the move would overwrite pieces it has not read yet).
// Objects: 1 and 6 instances (a 13-byte block), 2 an int[] {1, 2}, 3 an
// instance whose values never come, 4 an empty int[], 5 a long[1000]; the
// class objects, numbered last, 7 (ordinal 0, a static int) and 8 (ordinal
// 1, a static short), reported first and in the middle.
TEST(HeapDumpPrimitives, PiecesMovedBehindTheRecordsMakeTheSameSection) {
  struct Pieces : PrimitiveLog::Pieces {
    std::vector<int64_t> blocks = std::vector<int64_t>(9, 0);
    std::vector<int64_t> arrays = std::vector<int64_t>(9, 0);
    int objectCount() const override { return 8; }
    int64_t blockBytes(int index) const override { return blocks[(size_t)index]; }
    int64_t arrayBytes(int index) const override { return arrays[(size_t)index]; }
    int classObjectIndex(int ordinal) const override { return 7 + ordinal; }
  };
  const jint ints[] = {1, 2};
  std::vector<jlong> longs(1000);
  for (size_t i = 0; i < longs.size(); i++) longs[i] = (jlong)i * 0x0102030405LL;
  const int prefix = 5;
  for (int records : {20000, 100, 0}) {
    for (int buffer : {64, 8}) {  // 8: a block larger than the buffer
      SCOPED_TRACE("records of " + std::to_string(records) + " bytes, buffers of " + std::to_string(buffer));
      TempFile separate;
      {
        SnapshotWriter writer(separate.fd(), 64);
        for (int i = 0; i < prefix + records; i++) writer.writeByte(i);
        PrimitiveSection section(writer, 8);
        section.begin(13 * 3 + 4 + 2);
        section.fieldValue(8, 2, 0, 'S', value('I', -3));
        section.fieldValue(1, 13, 0, 'Z', value('Z', 1));
        section.fieldValue(1, 13, 1, 'J', value('J', 2));
        section.array(2, 'I', 2, ints);
        section.fieldValue(7, 4, 0, 'I', value('I', 7));
        section.array(4, 'I', 0, ints);
        section.array(5, 'J', 1000, longs.data());
        section.fieldValue(6, 13, 9, 'I', value('I', 3));
        int64_t expected = 0;
        section.end(nullptr, &expected);
        writer.flush();
        ASSERT_EQ(writer.getError(), nullptr);
      }
      TempFile oneWalk;
      {
        SnapshotWriter writer(oneWalk.fd(), buffer);
        for (int i = 0; i < prefix; i++) writer.writeByte(i);
        Pieces pieces;
        PrimitiveLog log(writer, writer.position());
        ASSERT_TRUE(log.reserveClasses(2));
        bool started = false;
        log.staticValue(1, 2, 0, 'S', value('I', -3));
        log.instanceValue(1, 13, 0, 'Z', value('Z', 1), &started);
        EXPECT_TRUE(started);
        log.instanceValue(1, 13, 1, 'J', value('J', 2), &started);
        EXPECT_FALSE(started);
        pieces.blocks[1] = 13;
        log.array('I', 2, ints, &started);
        pieces.arrays[2] = started ? 8 : 0;
        log.staticValue(0, 4, 0, 'I', value('I', 7));
        log.array('I', 0, ints, &started);
        EXPECT_FALSE(started) << "an empty array has no piece";
        log.array('J', 1000, longs.data(), &started);
        pieces.arrays[5] = started ? 8000 : 0;
        log.instanceValue(6, 13, 9, 'I', value('I', 3), &started);
        pieces.blocks[6] = started ? 13 : 0;
        int64_t bytes = log.finish();
        int64_t dataStart = prefix + records + 9;
        ASSERT_TRUE(log.place(dataStart, pieces));
        for (int i = prefix; i < prefix + records; i++) writer.writeByte(i);
        writer.writeByte(PrimitiveSection::kRecordCode);
        writer.writeLong(bytes);
        EXPECT_EQ(writer.position(), dataStart);
        writer.cutAt(dataStart + bytes);
        log.writeOffsets(dataStart, pieces, nullptr);
        writer.flush();
        ASSERT_EQ(writer.getError(), nullptr);
      }
      EXPECT_TRUE(oneWalk.bytes() == separate.bytes());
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

// Records kept for later come out as written, across blocks; past the
// limit (or without memory) nothing comes out and the caller is told.
TEST(DeferredRecords, KeepsTheOrderOrGivesUpWhole) {
  struct Case {
    const char* name;
    int64_t limit;
    int records;  // of 13 bytes
    bool kept;
  } cases[] = {
      {"three blocks' worth", DeferredRecords::kNoLimit, 250000, true},
      {"exactly the limit", 13 * 20, 20, true},
      {"one record past the limit", 13 * 20, 21, false},
      {"no memory at all", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeferredRecords kept(c.limit);
    MemoryWriter direct(4096);
    for (int i = 0; i < c.records; i++) {
      for (AbstractWriter* out : {static_cast<AbstractWriter*>(&kept), static_cast<AbstractWriter*>(&direct)}) {
        out->writeByte(9);
        out->writeInt(i);
        out->writeInt(-i);
        out->writeInt(i * 7);
      }
    }
    EXPECT_EQ(!c.kept, kept.failed());
    MemoryWriter appended(4096);
    appended.writeByte(0x2B);
    kept.writeTo(appended);
    appended.flush();
    direct.flush();
    std::vector<unsigned char> expected = {0x2B};
    if (c.kept) expected.insert(expected.end(), direct.bytes.begin(), direct.bytes.end());
    EXPECT_EQ(expected, appended.bytes);
  }
}

// Field and element references kept as changes from the record before
// come out as the file's 13-byte records, whatever the changes (within one
// holder, a jump between holders at either end of the index range, a
// position past one varint byte); past its limit it keeps nothing and says
// so, counting what a walk of their own will write.
TEST(FieldReferenceRecords, KeepsTheRecordsOrGivesUpWhole) {
  struct Reference {
    int code, holder, target, position;
  };
  std::vector<Reference> references = {
      {9, 1, 2, 0},          {9, 1, 3, 1},           {10, 5, 4, 0},         {10, 5, 5, 1},
      {10, 5, 6, 2},         {9, 4, 5, 0},           {9, 3, 4, 0},          {10, INT_MAX, 1, 127},
      {10, INT_MAX, INT_MAX, 128}, {9, 1, INT_MAX, 0x7fffffff}, {9, 2, 1, 3}, {10, 2, 7, 16384}};
  for (int i = 0; i < 300000; i++) references.push_back({10, 100, 200 + i, i});  // an array's elements
  struct Case {
    const char* name;
    int64_t limit;
    size_t references;
    bool kept;
  } cases[] = {
      {"every change, in several blocks", INT64_MAX, references.size(), true},
      {"the first few", 64, 4, true},
      {"past the limit", 64, references.size(), false},
      {"no memory at all", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldReferenceRecords kept(c.limit);
    MemoryWriter direct(4096);
    for (size_t i = 0; i < c.references; i++) {
      const Reference& r = references[i];
      kept.add(r.code, r.holder, r.target, r.position);
      direct.writeByte(r.code);
      direct.writeInt(r.holder);
      direct.writeInt(r.target);
      direct.writeInt(r.position);
    }
    EXPECT_EQ(!c.kept, kept.failed());
    EXPECT_EQ((int64_t)c.references * 13, kept.getWrittenBytes());
    MemoryWriter appended(4096);
    appended.writeByte(0x2B);
    kept.writeTo(appended);
    appended.flush();
    direct.flush();
    std::vector<unsigned char> expected = {0x2B};
    if (c.kept) expected.insert(expected.end(), direct.bytes.begin(), direct.bytes.end());
    EXPECT_TRUE(expected == appended.bytes) << appended.bytes.size() << " bytes against " << expected.size();
  }
}

// Reports of the VM that the dump cannot place: each is left out of the
// file and logged by its own text, those marked so only under the debug
// switch "warnings".
class HeapDumpReports : public ::testing::Test {
 protected:
  static void collect(const KString& line, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(line.c_str());
  }

  void SetUp() override {
    ourDB = new DB(-1, -1);
    writer.reset(new SnapshotWriter(file.fd()));
    diagnostics.reset(new HeapDumpDiagnostics(collect, &lines));
    state.reset(new HeapDumpState(nullptr, *writer, *diagnostics));
    fooTag = state->assignObjectIndex(0);
    intsTag = state->assignObjectIndex(0);
    objectTag = state->assignObjectIndex(0);
    arrayTag = state->assignObjectIndex(0);
    ASSERT_TRUE(state->allocateObjectInfos());

    // class Foo { static int count; Object next; long value; }, and int[].
    auto* foo = new _ClassInfo();
    foo->nameSid = ourDB->stringPool->getDBIndex("Foo", true);
    foo->fields.add(field("count", 'I', _FieldInfo::kStatic, -1, 0));
    foo->fields.add(field("next", 0, 0, 0, 0));
    foo->fields.add(field("value", 'J', 0, 0, 0));
    foo->instanceReferenceFieldCount = 1;
    foo->instancePrimitiveFieldCount = 1;
    foo->instanceBlockSize = 8;
    foo->staticBlockSize = 4;
    auto* ints = new _ClassInfo();
    ints->nameSid = ourDB->stringPool->getDBIndex("int[]", true);
    ints->isPrimitiveArray = true;
    ASSERT_TRUE(state->addClass(foo));
    ASSERT_TRUE(state->addClass(ints));
    state->myClassInfos.put(fooTag, foo);
    state->myClassInfos.put(intsTag, ints);
    ASSERT_TRUE(state->setInstanceFact(index(objectTag), *foo, 0, 24));
    ASSERT_TRUE(state->setArrayFact(index(arrayTag), *ints, 0, 28, 3));
  }

  void TearDown() override {
    state.reset();
    writer.reset();
    delete ourDB;
    ourDB = nullptr;
    DebugSwitches::set(KVectorSafe<KString>(1));
  }

  static _FieldInfo* field(const char* name, char type, int modifiers, int ordinal, int offset) {
    auto* f = new _FieldInfo();
    f->nameSid = ourDB->stringPool->getDBIndex(name, true);
    f->type = type;
    f->modifiers = modifiers;
    f->ordinal = ordinal;
    f->offset = offset;
    return f;
  }

  int index(jlong tag) const { return state->getObjectIndexOfTag(tag); }

  TempFile file;
  std::unique_ptr<SnapshotWriter> writer;
  std::vector<std::string> lines;
  std::unique_ptr<HeapDumpDiagnostics> diagnostics;
  std::unique_ptr<HeapDumpState> state;
  jlong fooTag = 0, intsTag = 0, objectTag = 0, arrayTag = 0;
};

TEST_F(HeapDumpReports, EachIsLeftOutAndLoggedByItsText) {
  using namespace heapdumpwalks;
  FieldReferenceRecords fieldRecords;
  state->myFieldRecords = &fieldRecords;
  PrimitiveSection section(*writer, state->getObjectCount());
  PrimitiveWalk walk = {state.get(), &section, 0, nullptr};
  jvmtiHeapReferenceInfo valueField = {};
  valueField.field.index = 2;
  jvmtiHeapReferenceInfo countField = {};
  countField.field.index = 0;
  jvalue value = {};
  const jint elements[] = {1, 2, 3};

  struct Case {
    const char* name;
    std::function<void()> report;
    std::string line;  // what is logged; a prefix where an address follows
    bool underWarnings;
  } cases[] = {
      {"a root kind", [&] { heap_root_callback((jvmtiHeapRootKind)99, 0, 0, &objectTag, state.get()); },
       "heap_root_callback: JVM passed improper root kind: 99", false},
      {"a stack root kind",
       [&] {
         stack_reference_callback(JVMTI_HEAP_ROOT_MONITOR, 0, 0, &objectTag, 0, 0, nullptr, 0, state.get());
       },
       "stack_reference_callback: JVM passed improper root kind: 3", false},
      {"a reference kind",
       [&] { object_reference_callback((jvmtiObjectReferenceKind)99, fooTag, 0, &objectTag, fooTag, 0, state.get()); },
       "object_reference_callback: JVM passed improper reference kind: 99", false},
      {"a static field of an array class",
       [&] {
         object_reference_callback(JVMTI_REFERENCE_STATIC_FIELD, fooTag, 0, &objectTag, intsTag, 0, state.get());
       },
       "Warning: static field is reported for array class: int[]", false},
      {"a static field past the field list",
       [&] {
         object_reference_callback(JVMTI_REFERENCE_STATIC_FIELD, fooTag, 0, &objectTag, fooTag, 7, state.get());
       },
       "fullIndex too big, skipping reference: Foo fullIndex:7 fields:3", false},
      {"a field of an array",
       [&] { object_reference_callback(JVMTI_REFERENCE_FIELD, fooTag, 0, &objectTag, arrayTag, 1, state.get()); },
       "warning: isGoodClassInfoPtr failed: C000000060000002 ", true},
      {"an instance value of another type",
       [&] {
         primitive_field_value_callback(JVMTI_HEAP_REFERENCE_FIELD, &valueField, fooTag, &objectTag, value,
                                        JVMTI_PRIMITIVE_TYPE_INT, &walk);
       },
       "warning: field type mismatch: Foo value  expected=74 actual=73", true},
      {"a static value of another type",
       [&] {
         primitive_field_value_callback(JVMTI_HEAP_REFERENCE_STATIC_FIELD, &countField, 0, &fooTag, value,
                                        JVMTI_PRIMITIVE_TYPE_FLOAT, &walk);
       },
       "warning: field type mismatch: Foo count STATIC expected=73 actual=70", true},
      {"array elements of no primitive type",
       [&] { primitive_array_callback(intsTag, 12, &arrayTag, 3, (jvmtiPrimitiveType)'L', elements, &walk); },
       "JVM passed improper primitive type: 76", false},
  };
  for (bool warnings : {false, true}) {
    KVectorSafe<KString> switches(1);
    if (warnings) switches.add(KString("warnings"));
    DebugSwitches::set(switches);
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (warnings ? ", warnings on" : ""));
      lines.clear();
      c.report();
      if (c.underWarnings && !warnings) {
        EXPECT_TRUE(lines.empty()) << lines[0];
      } else {
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0u, lines[0].rfind(c.line, 0)) << lines[0];
      }
    }
  }
  fieldRecords.writeTo(*writer);
  EXPECT_EQ(0, writer->position()) << "nothing reached the file";
}

// A VM that gets a report wrong tends to get it wrong for every object:
// each text is logged a few times, then only counted.
TEST_F(HeapDumpReports, EachTextIsLoggedUpToItsCap) {
  for (int i = 0; i < HeapDumpDiagnostics::kLinesPerKind + 5; i++) {
    heapdumpwalks::heap_root_callback((jvmtiHeapRootKind)99, 0, 0, &objectTag, state.get());
  }
  heapdumpwalks::heap_root_callback((jvmtiHeapRootKind)98, 0, 0, &objectTag, state.get());  // still counted
  heapdumpwalks::object_reference_callback((jvmtiObjectReferenceKind)99, fooTag, 0, &objectTag, fooTag, 0,
                                           state.get());  // another text, its own cap
  EXPECT_EQ((size_t)HeapDumpDiagnostics::kLinesPerKind + 1, lines.size());
  diagnostics->finish();
  ASSERT_EQ((size_t)HeapDumpDiagnostics::kLinesPerKind + 2, lines.size());
  EXPECT_EQ("heap dump: 6 more reports not logged, like: heap_root_callback: JVM passed improper root kind: ",
            lines.back());
}

}  // namespace
