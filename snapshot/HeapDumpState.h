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
#include <new>
#include <vector>

#include "foundation/KMap.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/SnapshotWriter.h"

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

// Records kept in memory to be written later, in blocks of 1 MiB. When
// memory runs out it gives up and says so; the caller then writes them
// another way.
class RecordBuffer {
 public:
  static constexpr int kBlockSize = 1 << 20;

  // Room for size more bytes (size <= 64); null once memory ran out.
  unsigned char* claim(int size) {
    if (myFailed) return nullptr;
    if (myBlocks.empty() || myUsed + size > kBlockSize) {
      unsigned char* block = new (std::nothrow) unsigned char[kBlockSize];
      if (block == nullptr) {
        myFailed = true;
        return nullptr;
      }
      if (!myBlocks.empty()) myLastSizes.push_back(myUsed);
      myBlocks.emplace_back(block);
      myUsed = 0;
    }
    unsigned char* p = myBlocks.back().get() + myUsed;
    myUsed += size;
    return p;
  }
  bool failed() const { return myFailed; }
  void writeTo(SnapshotWriter& writer) const {
    for (size_t i = 0; i < myBlocks.size(); i++) {
      writer.writeBytes(myBlocks[i].get(), i + 1 < myBlocks.size() ? myLastSizes[i] : myUsed);
    }
  }

 private:
  std::vector<std::unique_ptr<unsigned char[]>> myBlocks;
  std::vector<int> myLastSizes;  // bytes used of each full block
  int myUsed = 0;
  bool myFailed = false;
};

class HeapDumpState {
 public:
  HeapDumpState(JNIEnv* jni, SnapshotWriter& writer);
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

  // An instance's description or an array's length, by object index.
  void setInstanceClass(int index, const _ClassInfo* info) { myObjectInfos[index] = (uint64_t)(uintptr_t)info; }
  void setArrayLength(int index, int length) { myObjectInfos[index] = kArrayBit | (uint32_t)length; }
  const _ClassInfo* getInstanceClass(int index) const {
    uint64_t v = myObjectInfos[index];
    return (v & kArrayBit) != 0 ? nullptr : (const _ClassInfo*)(uintptr_t)v;
  }
  // -1 when the object is not a known array.
  int getArrayLength(int index) const {
    uint64_t v = myObjectInfos[index];
    return (v & kArrayBit) != 0 ? (int)(uint32_t)v : -1;
  }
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

  JNIEnv* jni;
  SnapshotWriter& writer;
  int generation;         // current generation, for objects that have none
  jlong javaLangClassTag;  // tag of java.lang.Class's class object
  bool writeAllocations;   // allocation recording runs: write allocation records
  KMap<jlong, _ClassInfo*> myClassInfos;
  KMap<jlong, ThreadAndFrame> myThreadFrames;
  KMap<jmethodID, KVector<StackLocal*>*> myStackLocals;
  KVector<jlong> myClassObjectTags;
  std::unique_ptr<SnapshotWriter::Counter> myAllocationCounter;
  int64_t myAllocationRecords;
  // Instance-field and array-element records met by the walk of roots and
  // class references, written after it (null when there is none).
  RecordBuffer* myFieldRecords = nullptr;
  int mySkippedInstances;  // of classes without a description
  int myImproperKinds;     // reports of kinds the walks do not know

 private:
  static constexpr uint64_t kArrayBit = 1ULL << 63;

  int myCounter;
  bool myOverflow;
  std::unique_ptr<uint64_t[]> myObjectInfos;
  KString myError;
};

// The walks and steps of a dump, in the order the dump runs them
// (HeapDump.cpp drives them).
void numberObjects(HeapDumpState& state);
void buildClassInfos(HeapDumpState& state, jclass* classes, int count);
void writeObjectRecords(HeapDumpState& state);
void describeLateClasses(HeapDumpState& state);
void writeClassRecords(HeapDumpState& state, bool withPrimitives);
void writeReferences(HeapDumpState& state, class Progress& progress);
void writePrimitiveData(HeapDumpState& state, class Progress& progress);
void writeAllocatorRecord(HeapDumpState& state, jlong tag);

#endif
