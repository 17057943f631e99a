#ifndef CVP_SNAPSHOT_HEAPDUMPSTATE_H
#define CVP_SNAPSHOT_HEAPDUMPSTATE_H

// What one heap dump knows while it is written: object numbering, class
// descriptions, the thread map and the per-object facts that later walks
// need. One HeapDumpState lives for one dump (HeapDump owns it) and is the
// user data of every JVMTI walk of that dump; the walks run on the dump's
// thread, so nothing here is locked. Shared by the HeapDump*.cpp files only.
//
// Object tags (the heap tag space, heapTagSpace): the upper 32 bits hold
// the object's generation, the lower 32 bits (the pure tag) either minus
// the object's index in the dump or, when positive, the allocator record
// of an object recorded at allocation, which then holds the index
// (HeapDumpAllocations.h).
//
// While the one walk of HeapDumpOneWalk.cpp runs, class objects carry a
// stand-in tag instead (kStandInGeneration in the upper half, the class's
// ordinal in the lower), since their indexes come after every other
// object's: the walk then learns each object's class from its class tag
// without a look-up, and the class objects get their own tags back,
// numbered, once it is over.

#include <jni.h>
#include <jvmti.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/KMap.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/DeferredRecords.h"
#include "snapshot/FieldReferenceRecords.h"
#include "snapshot/HeapDumpDiagnostics.h"
#include "snapshot/HeapDumpFacts.h"

struct StackLocal;

// One field of a class description's flat field list.
struct _FieldInfo {
  static constexpr int kStatic = 8;  // JVMTI field modifier bit

  int ordinal;  // among the instance fields of its kind, inherited first; -1 if static
  char type;    // B C D F I J S Z, or 0 for a reference
  int offset;   // in the instance block, or in the static block if static
  int nameSid;
  int modifiers;

  bool isStatic() const { return (modifiers & kStatic) != 0; }
  bool isReference() const { return type == 0; }
};

// A class as the dump describes it. The field list holds every field a
// JVMTI field index can name: interfaces' fields first, then those of the
// superclass chain from java.lang.Object down, then the class's own (IBM
// VMs list the superclass chain before the interfaces), each class once, in
// GetClassFields order. That is the order in which JVMTI numbers fields in
// its reference and primitive-field reports.
struct _ClassInfo {
  _ClassInfo()
      : ordinal(-1), nameSid(0), superTag(0), isPrimitiveArray(false), isObjectArray(false),
        isJavaLangClass(false), isFiller(false), elementType(0), size(0), interfaces(10), fields(10),
        ownFieldsStart(0), instanceReferenceFieldCount(0), instancePrimitiveFieldCount(0), instanceBlockSize(0),
        staticBlockSize(0) {}
  ~_ClassInfo() { fields.deleteContent(); }

  int ordinal;  // among the dump's descriptions (HeapDumpState::classAt)
  int nameSid;
  jlong superTag;
  bool isPrimitiveArray;
  bool isObjectArray;
  bool isJavaLangClass;
  bool isFiller;     // the VM's filler objects are its instances (no records)
  char elementType;  // a primitive array's element type letter, else 0
  jlong size;
  KVector<jlong> interfaces;
  KVector<_FieldInfo*> fields;
  int ownFieldsStart;
  int instanceReferenceFieldCount;
  int instancePrimitiveFieldCount;
  int instanceBlockSize;
  int staticBlockSize;
  // By JVMTI field index, for the instance primitive fields: where a value
  // goes in the instance block and its type (valueSlot), -1 for any other
  // field; empty without instance primitive fields. The walk that takes
  // every value of the heap finds its field with one look.
  std::vector<int32_t> instanceValueSlots;

  static int32_t valueSlot(int offset, char type) { return (int32_t)((uint32_t)offset << 8 | (unsigned char)type); }
  static int slotOffset(int32_t slot) { return (int)((uint32_t)slot >> 8); }
  static char slotType(int32_t slot) { return (char)(slot & 0xff); }
};

// A profiled thread: its running number and the call-tree frame of its stack
// when the dump began, with the stack itself (innermost first) so that a
// stack root's depth finds its method's location.
struct ThreadAndFrame {
  int trn = 0;
  int frame = -1;
  const jvmtiFrameInfo* frames = nullptr;
  int frameCount = 0;
};

class HeapDumpState {
 public:
  HeapDumpState(JNIEnv* jni, SnapshotWriter& writer, HeapDumpDiagnostics& diagnostics);
  ~HeapDumpState();
  HeapDumpState(const HeapDumpState&) = delete;
  HeapDumpState& operator=(const HeapDumpState&) = delete;

  // --- numbering ---

  // The tag the object carries from now on, its index being the next one.
  // Past the largest index a 32-bit field can hold, the tag is left as it
  // is and overflowed() turns true.
  jlong assignObjectIndex(jlong tag);
  bool overflowed() const { return myOverflow; }
  // As assignObjectIndex; *recorded tells whether the object was recorded
  // at allocation (its allocator record now holds the index).
  jlong assignObjectIndex(jlong tag, bool* recorded);
  // Moves the next index count places further: lets a test reach the 32-bit
  // limit without a heap of that size.
  void skipIndexes(int count) { myCounter -= count; }
  // N: indexes given out so far.
  int getObjectCount() const { return -1 - myCounter; }
  // The object index of a pure tag (0 for none).
  int getObjectIndex(int pureTag) const;
  int getObjectIndexOfTag(jlong tag) const { return getObjectIndex(getPureTag(tag)); }

  static int getPureTag(jlong tag) { return (int)(uint32_t)(uint64_t)tag; }
  static int getGeneration(jlong tag) { return (int)(uint32_t)((uint64_t)tag >> 32); }

  // --- per-object facts (HeapDumpFacts.h) ---

  // Stores the fact of an instance of info, or of an array of info with
  // length elements; false when memory ran out or the kinds are exhausted
  // (the dump has failed then).
  bool setInstanceFact(int index, const _ClassInfo& info, int generation, jlong size);
  bool setArrayFact(int index, const _ClassInfo& info, int generation, jlong size, int length);
  // An instance's description, null for an array or an object without one.
  const _ClassInfo* getInstanceClass(int index) const {
    uint64_t fact = myFacts.get(index);
    return (fact & ObjectFacts::kArray) != 0 || fact == 0 ? nullptr : classOfFact(fact);
  }
  // -1 when the object is not a known array.
  int getArrayLength(int index) const {
    uint64_t fact = myFacts.get(index);
    return (fact & ObjectFacts::kArray) != 0 ? ObjectFacts::lengthOfFact(fact) : -1;
  }
  bool isPrimitiveArray(int index) const { return (myFacts.get(index) & ObjectFacts::kPrimitiveArray) != 0; }
  // The raw fact, for diagnostics.
  uint64_t getObjectInfo(int index) const { return myFacts.get(index); }
  const _ClassInfo* classOfFact(uint64_t fact) const {
    int kind = ObjectFacts::kindOfFact(fact);
    return kind == 0 ? nullptr : myClassList[(size_t)myFacts.kind(kind).classOrdinal];
  }
  // Room for the facts of every index given out so far; false when memory
  // ran out.
  bool allocateObjectInfos() { return myFacts.reserve(getObjectCount()); }
  ObjectFacts& facts() { return myFacts; }
  const ObjectFacts& facts() const { return myFacts; }

  // --- class descriptions ---

  // Takes ownership; gives info its ordinal. False when memory ran out.
  bool addClass(_ClassInfo* info);
  _ClassInfo* classAt(int ordinal) const { return myClassList[(size_t)ordinal]; }
  int getClassCount() const { return (int)myClassList.size(); }

  // The stand-in tag of the class of ordinal (see the top of this file).
  static constexpr uint32_t kStandInGeneration = 0xffffffffu;
  static jlong standInTag(int ordinal) { return (jlong)(((uint64_t)kStandInGeneration << 32) | (uint32_t)ordinal); }
  // The ordinal of a stand-in tag, -1 for any other tag.
  static int ordinalOfStandIn(jlong tag) {
    return (uint32_t)((uint64_t)tag >> 32) == kStandInGeneration ? (int)(uint32_t)(uint64_t)tag : -1;
  }

  // The description of a class tag (a stand-in tag too); null when there
  // is none.
  _ClassInfo* getClassInfo(jlong classTag) const {
    if (classTag == 0) return nullptr;
    int ordinal = ordinalOfStandIn(classTag);
    if (ordinal >= 0) return ordinal < getClassCount() ? myClassList[(size_t)ordinal] : nullptr;
    return myClassInfos.get(classTag);
  }

  // Keeps the first failure; the dump stops at the next step.
  void fail(const KString& why) {
    if (myError.empty()) myError = why;
  }
  bool failed() const { return !myError.empty(); }
  const KString& getError() const { return myError; }
  // A JVMTI result: true when it succeeded, else kept as the failure of what.
  bool check(jvmtiError error, const char* what);

  // The VM's filler objects (dead space it lays out as objects) are in no
  // record: their classes' tags, 0 for none.
  static constexpr int kFillerClasses = 2;
  bool isFillerClass(jlong classTag) const {
    return classTag != 0 && (classTag == fillerClassTags[0] || classTag == fillerClassTags[1]);
  }

  JNIEnv* jni;
  SnapshotWriter& writer;
  HeapDumpDiagnostics& diagnostics;
  jlong fillerClassTags[kFillerClasses];
  int generation;         // current generation, for objects that have none
  jlong javaLangClassTag;  // tag of java.lang.Class's class object
  bool writeAllocations;   // allocation recording runs: write allocation records
  // The descriptions by their class object's tag (owned by the list).
  KMap<jlong, _ClassInfo*> myClassInfos;
  KMap<jlong, ThreadAndFrame> myThreadFrames;
  KMap<jmethodID, KVector<StackLocal*>*> myStackLocals;
  KVector<jlong> myClassObjectTags;
  std::unique_ptr<SnapshotWriter::Counter> myAllocationCounter;
  int64_t myAllocationRecords;
  int64_t myKeptAllocationRecords;  // among the records kept for later
  // The most memory each walk may use for records kept for later
  // (DeferredRecords).
  int64_t deferredRecordLimit;
  // Array records met by the instance walk, and instance-field and
  // array-element records met by the walk of roots and class references,
  // written after them (null outside those walks, or when memory ran out).
  DeferredRecords* myArrayRecords = nullptr;
  FieldReferenceRecords* myFieldRecords = nullptr;
  // Where the walk of roots and class references writes the roots and
  // class references: the file, or records kept for later.
  AbstractWriter* myRootRecords = nullptr;
  // Bytes of the primitive blocks of the instances written.
  int64_t myInstanceBlockBytes;
  // The lowest address of a class description: what an object's fact must
  // be at least to be one (shown when a fact is not).
  uintptr_t myMinClassInfoAddress;
  int mySkippedInstances;  // of classes without a description

 private:
  int myCounter;
  bool myOverflow;
  ObjectFacts myFacts;
  std::vector<_ClassInfo*> myClassList;  // owned, by ordinal
  KString myError;
};

// The walks and steps of a dump with separate walks, in the order the dump
// runs them (HeapDump.cpp drives them; the one-walk dump is in
// HeapDumpOneWalk.cpp).
void findFillerClasses(HeapDumpState& state);
void numberObjects(HeapDumpState& state);
void buildClassInfos(HeapDumpState& state, jclass* classes, int count);
void writeObjectRecords(HeapDumpState& state);
void describeLateClasses(HeapDumpState& state);
void writeReferences(HeapDumpState& state, class Progress& progress);
void writePrimitiveData(HeapDumpState& state, class Progress& progress);

// The one-walk dump (HeapDumpOneWalk.cpp): kNotTaken when the VM would not
// serve it (nothing changed then: the caller takes separate walks); else
// the dump is written, or the state says why not.
enum class OneWalkOutcome { kNotTaken, kTaken };
OneWalkOutcome dumpInOneWalk(HeapDumpState& state, class Progress& progress, class InstanceCounting* counting);
// Its records and references (HeapDumpObjects.cpp): the instance records,
// then the array records, from the facts (classIndexes: the index of each
// class ordinal's class object; recordedTags: the pure tags of the objects
// recorded at allocation, in index order); returns the allocation records
// written.
int64_t writeRecordsOfFacts(HeapDumpState& state, AbstractWriter& out, const std::vector<int>& classIndexes,
                            const std::vector<int32_t>& recordedTags);
// The bytes of records 3, 4 and 5, and of an allocation record (8), with
// 32-bit object ids.
constexpr int kObjectRecordBytes = 25;
constexpr int kAllocationRecordBytes = 13;
// The walk from the roots, every record kept: false when the walk failed.
bool keepReferences(HeapDumpState& state, DeferredRecords& roots, FieldReferenceRecords& fields);
// Writes what it kept; what it could not keep is walked for again, and
// must come out as large as before.
void writeKeptReferences(HeapDumpState& state, DeferredRecords& roots, FieldReferenceRecords& fields);

// Shared by both kinds of dump.
void failOverflow(HeapDumpState& state);
// Whether a class signature names one of the VM's filler classes.
bool isFillerClassSignature(const char* signature);
void numberLoadedClasses(HeapDumpState& state, jclass* classes, int count);
void buildThreadMap(HeapDumpState& state, jvmtiStackInfo* stacks, int count, class Progress& progress);
// The description of a class, made with the tags its superclass and
// interfaces carry now; null (with the state failed) when the VM would not
// describe it.
_ClassInfo* describeClass(HeapDumpState& state, jclass klass);
// Late classes (class objects that the loaded-class list did not give) go
// into myClassInfos after the others, by their index.
void putLateClassInfos(HeapDumpState& state, KVector<jlong>& tags, KVector<_ClassInfo*>& infos);
// The class records, in myClassInfos's order, to out; returns how many
// allocation records went with them (the caller counts them).
int64_t writeClassRecords(HeapDumpState& state, AbstractWriter& out, bool withPrimitives);
// Writes the allocation record of an object recorded at allocation to out;
// false (nothing written) for any other object. The caller counts it.
bool writeAllocatorRecord(HeapDumpState& state, jlong tag, AbstractWriter& out);

#endif
