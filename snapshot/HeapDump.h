#ifndef CVP_SNAPSHOT_HEAPDUMP_H
#define CVP_SNAPSHOT_HEAPDUMP_H

// The heap dump of a memory snapshot: every object of the running VM with
// its class, size, generation, references, roots and primitive values,
// written between the user-table descriptions and the tables. The VM's
// filler objects (dead heap space laid out as objects) are not among them.
//
//   byte 25, int32 objects N, int32 strings (0), int32 allocation records
//                                       (counts patched at the end)
//   per instance: record 3, each maybe with 8
//   then per array: record 4 or 5, each maybe with 8
//   per class: record 40 ('('), maybe with 8
//   roots (43, '+') and class references (11 to 15), as the VM reports them
//   instance-field (9) and array-element (10) references
//   primitive data (39, HeapDumpPrimitives.h)
//
// Record layouts are described next to their writers (HeapDumpObjects.cpp,
// HeapDumpClasses.cpp, HeapDumpPrimitives.h). Object ids are 32-bit object
// indexes from 1 to N; 0 means no object.
//
// Every object is tagged through JVMTI, and on a large heap the VM's tag
// table is where the time goes: each walk over the heap after the numbering
// costs a look-up in it per object. On HotSpot the dump therefore takes one
// walk over the heap for the numbering, the instance and array records, the
// instance counts and the primitive values (HeapDumpOneWalk.cpp), and one
// from the roots for the references. Elsewhere (and for a test, to compare
// the files) it takes a walk per step, as HeapDumpState.h lists them; the
// file is the same either way.
//
// Runs under ourLock on the capturing thread, with the application's other
// threads suspended by the capture. Each dump starts from empty state and
// leaves nothing behind but the object tags (generation and index) and the
// strings it interned, which the string collection after the tables sorts
// out.

#include <jni.h>

#include <cstdint>
#include <memory>

#include "foundation/KString.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDumpDiagnostics.h"

class HeapDumpState;
class InstanceCounting;
class Progress;

class HeapDump {
 public:
  enum Walks {
    kOneWhereItCan,  // one walk over the heap where the VM allows it
    kSeparate,       // a walk per step (a test's means to compare the two)
  };

  // instanceCounting: the capture's instance counts, taken from the dump's
  // walk when they await it (may be null). deferredRecordLimit: the most
  // memory a walk may use for records it meets before their turn (a test's
  // means to take the way without it).
  HeapDump(JNIEnv* jni, SnapshotWriter& writer, InstanceCounting* instanceCounting = nullptr,
           Walks walks = kOneWhereItCan, int64_t deferredRecordLimit = INT64_MAX);
  ~HeapDump();
  HeapDump(const HeapDump&) = delete;
  HeapDump& operator=(const HeapDump&) = delete;

  // Writes the object-count record and the dump, advancing the object
  // generation first ("Captured snapshot " + fileName). Empty on success;
  // else why the dump stopped (a JVMTI failure, a heap past the 32-bit
  // limits, no memory): the file must then be given up, since it would not
  // hold the dump its header announces.
  KString write(const KString& fileName, Progress& progress);

  // After the tables: fills in the counts of the object-count record.
  void commitCounts();

  // Whether a dump in this VM counts the instances in its own walk (the
  // capture's instance counting then waits for it).
  static bool takesOneWalk();
  // The walks the dump took (after write).
  Walks getWalksTaken() const { return myWalksTaken; }

 private:
  KString dump(const KString& fileName, Progress& progress);
  KString dumpInSeparateWalks(Progress& progress);

  HeapDumpDiagnostics myDiagnostics;
  std::unique_ptr<HeapDumpState> myState;
  SnapshotWriter& myWriter;
  InstanceCounting* myInstanceCounting;
  Walks myWalks;
  Walks myWalksTaken;
  // The counts of the object-count record, where the record stands.
  std::unique_ptr<SnapshotWriter::Counter> myObjectCount;
  std::unique_ptr<SnapshotWriter::Counter> myStringCount;
};

#endif
