#ifndef CVP_ENGINES_INSTANCECOUNTING_H
#define CVP_ENGINES_INSTANCECOUNTING_H

// Per-class live instance counts and sizes for the "instancecounts" table,
// gathered by one heap walk before a table write or a snapshot, or taken
// from the heap dump of a memory snapshot, whose own walk over every object
// counts them on the way (a walk of its own would cost a look-up in the
// VM's tag table per object, and on recent HotSpot VMs would also give
// every object an identity hash that makes the dump's walk slower).
//
// Each class gets one row for the life of the process. Its row index is kept
// as the class's object tag in ourJVMTI4, a tag space that serves this
// module alone, so the heap walk receives the row index as the class tag of
// every object and needs no lookup by class: the per-object step is an
// array update.
//
// Threads and locks: the constructor gathers on the calling thread *outside*
// ourLock (callers construct before taking it): tagging, row-index
// assignment and the heap walk (not the walk when the heap dump counts).
// The tagging of different threads' gatherings is serialised by a lock of
// its own, because the table's index pool and the class tags are shared:
// two at once would give one class two rows. The counting itself (the walk,
// or the counts a dump hands over) only reads the rows below the bound the
// tagging took, and takes no lock: a capture counts with the application's
// threads suspended, one of which may hold it. That lock is never taken
// while ourLock is held by this module, and the index pool of
// "instancecounts" is used by gatherings only.
// updateDatabase runs under ourLock, inside the table writer. A gathering
// destroyed before its updateDatabase (a snapshot that could not be written)
// still names its new rows, taking ourLock in the destructor.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>
#include <memory>

#include "foundation/KString.h"
#include "foundation/KVector.h"

class DB;

class InstanceCounting {
 public:
  // Bit of table 7 ("instancecounts") in a table set.
  static constexpr int kInstanceCountsTableBit = 1 << 7;

  // Who counts the instances.
  enum Source {
    kOwnWalk,     // the constructor's walk
    kHeapDump,    // the heap dump of the snapshot (takeCounts, or walk)
  };

  // Gathers when tableSet has kInstanceCountsTableBit and db is ourDB.
  InstanceCounting(JNIEnv* jni, DB* db, int tableSet, Source source = kOwnWalk);
  ~InstanceCounting();
  InstanceCounting(const InstanceCounting&) = delete;
  InstanceCounting& operator=(const InstanceCounting&) = delete;

  // Writes names, counts and sizes into the rows; restamps only rows whose
  // count or size changed. Caller holds ourLock. Does nothing when nothing
  // was gathered.
  void updateDatabase();

  bool hasGathered() const { return myCounts != nullptr; }

  // True while counts from a heap dump are expected (kHeapDump, classes
  // tagged, nothing taken yet).
  bool awaitsCounts() const { return myAwaitsCounts; }

  struct SizeAndCount {
    int64_t size = 0;
    int count = 0;
  };

  // The counts of a heap dump's walk: the instances of classes[i] and their
  // bytes in counts[i]. Classes without a row (loaded after the tagging)
  // are not counted. Caller holds ourLock; a JVMTI failure leaves the
  // database's counts as they were (getError).
  void takeCounts(const jclass* classes, const SizeAndCount* counts, int classCount);

  // The constructor's walk, for a heap dump that does not count itself.
  void walk();

  // Why a gathering that was asked for did not complete ("walking the heap
  // failed: JVMTI_ERROR_WRONG_PHASE (112)"), or null. A failed gathering
  // leaves the counts of the database as they were; the classes it tagged
  // keep their rows and names.
  const char* getError() const { return myError.empty() ? nullptr : myError.c_str(); }

 private:
  // Tags the classes without a row; the row count (rows are below it) in
  // myRowBound. False on failure.
  bool tagClasses(JNIEnv* jni);
  // Keeps and logs the first failure; true when error is one.
  bool failed(const char* step, jvmtiError error);
  // Names the rows that got their class in this gathering; under ourLock.
  void writeNewNames();

  struct NewName {
    int row;
    char* name;  // dotted class name, owned (array new)
  };

  DB* myDB;
  // Row index -> bytes and instances; rows 0 .. myCountsLength - 1.
  std::unique_ptr<SizeAndCount[]> myCounts;
  int myCountsLength;
  int myRowBound;
  bool myAwaitsCounts;
  // Classes that got their row in this gathering, with their names.
  KVector<NewName> myNewNames;
  KString myError;
};

#endif
