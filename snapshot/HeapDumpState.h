#ifndef CVP_SNAPSHOT_HEAPDUMPSTATE_H
#define CVP_SNAPSHOT_HEAPDUMPSTATE_H

// What one heap dump knows while it is written: object numbering, class
// descriptions, the thread map and the per-object facts that later walks
// need. One HeapDumpState lives for one dump (HeapDump owns it) and is the
// user data of every JVMTI walk of that dump; the walks run on the dump's
// thread, so nothing here is locked. Shared by the HeapDump*.cpp files only.
//
// Object tags (ourJVMTI): the upper 32 bits hold the object's generation,
// the lower 32 bits (the pure tag) either minus the object's index in the
// dump or, when positive, the allocator record of an object recorded at
// allocation, which then holds the index (HeapDumpAllocations.h).

#include <jni.h>
#include <jvmti.h>

#include <climits>
#include <cstdint>
#include <memory>

#include "foundation/KMap.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/DeferredRecords.h"
#include "snapshot/HeapDumpDiagnostics.h"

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
      : nameSid(0), superTag(0), isPrimitiveArray(false), isObjectArray(false), isJavaLangClass(false), size(0),
        interfaces(10), fields(10), ownFieldsStart(0), instanceReferenceFieldCount(0),
        instancePrimitiveFieldCount(0), instanceBlockSize(0), staticBlockSize(0) {}
  ~_ClassInfo() { fields.deleteContent(); }

  int nameSid;
  jlong superTag;
  bool isPrimitiveArray;
  bool isObjectArray;
  bool isJavaLangClass;
  jlong size;
  KVector<jlong> interfaces;
  KVector<_FieldInfo*> fields;
  int ownFieldsStart;
  int instanceReferenceFieldCount;
  int instancePrimitiveFieldCount;
  int instanceBlockSize;
  int staticBlockSize;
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

  // --- per-object facts of the instance and array walks ---

  // An instance's description or an array's length and kind, by object
  // index (0: no walk met the object).
  void setInstanceClass(int index, const _ClassInfo* info) { myObjectInfos[index] = (uint64_t)(uintptr_t)info; }
  void setArrayLength(int index, int length, bool primitive) {
    myObjectInfos[index] = kArrayBit | (primitive ? kPrimitiveArrayBit : 0) | (uint32_t)length;
  }
  const _ClassInfo* getInstanceClass(int index) const {
    uint64_t v = myObjectInfos[index];
    return (v & kArrayBit) != 0 ? nullptr : (const _ClassInfo*)(uintptr_t)v;
  }
  // -1 when the object is not a known array.
  int getArrayLength(int index) const {
    uint64_t v = myObjectInfos[index];
    return (v & kArrayBit) != 0 ? (int)(uint32_t)v : -1;
  }
  bool isPrimitiveArray(int index) const { return (myObjectInfos[index] & kPrimitiveArrayBit) != 0; }
  // The raw fact, for diagnostics.
  uint64_t getObjectInfo(int index) const { return myObjectInfos[index]; }
  bool allocateObjectInfos();

  // The description of a class tag; null when there is none.
  _ClassInfo* getClassInfo(jlong classTag) const { return classTag == 0 ? nullptr : myClassInfos.get(classTag); }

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
  DeferredRecords* myFieldRecords = nullptr;
  // Bytes of the primitive blocks of the instances written.
  int64_t myInstanceBlockBytes;
  // The lowest address of a class description: what an object's fact must
  // be at least to be one (shown when a fact is not).
  uintptr_t myMinClassInfoAddress;
  int mySkippedInstances;  // of classes without a description

 private:
  static constexpr uint64_t kArrayBit = 1ULL << 63;
  static constexpr uint64_t kPrimitiveArrayBit = 1ULL << 62;

  int myCounter;
  bool myOverflow;
  std::unique_ptr<uint64_t[]> myObjectInfos;
  KString myError;
};

// The walks and steps of a dump, in the order the dump runs them
// (HeapDump.cpp drives them).
void findFillerClasses(HeapDumpState& state);
void numberObjects(HeapDumpState& state);
void buildClassInfos(HeapDumpState& state, jclass* classes, int count);
void writeObjectRecords(HeapDumpState& state);
void describeLateClasses(HeapDumpState& state);
void writeClassRecords(HeapDumpState& state, bool withPrimitives);
void writeReferences(HeapDumpState& state, class Progress& progress);
void writePrimitiveData(HeapDumpState& state, class Progress& progress);
// Writes the allocation record of an object recorded at allocation to out;
// false (nothing written) for any other object. The caller counts it.
bool writeAllocatorRecord(HeapDumpState& state, jlong tag, AbstractWriter& out);

#endif
