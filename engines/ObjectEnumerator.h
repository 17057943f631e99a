#ifndef CVP_ENGINES_OBJECTENUMERATOR_H
#define CVP_ENGINES_OBJECTENUMERATOR_H

// ObjectEnumerator: the pool of allocation tags. A recorded object carries,
// in the lower 32 bits of its ourJVMTI tag, the id of an "allocator" row
// that names the thread and call-tree frame of its allocation; the row
// lives until the VM reports the object freed. The heap dump reads the rows
// back (getAllocator) and notes each tagged object's dump index in them.
//
// It lives in engines/ rather than beside the heap dump because allocation
// recording, below the snapshot layer, hands the tags out.
//
// Locking: the enumerator's own recursive lock guards the "allocator" table
// and its index pool, for every operation, whole. The ObjectFree events that
// give tags back come without ourLock, lazily, on whatever thread the VM
// chooses (its service thread, or a thread that walks the heap while it
// holds ourLock), so the only order is ourLock -> enumerator lock; no JVMTI
// call is made while the enumerator lock is held, or a JVM could post a
// pending ObjectFree into the middle of an operation.
//
// Consistency: a row is handed out exactly while its stamp is positive.
// Giving back a tag whose row is not handed out (a second report of the
// same free, a tag from before a restart of the pool) is counted and
// ignored instead of releasing the id twice, which would give two live
// objects one row.

#include <cstdint>

#include "foundation/KLock.h"

class ThreadInfo;
struct AllocatorRecord;

class ObjectEnumerator {
 public:
  ObjectEnumerator() = default;
  ObjectEnumerator(const ObjectEnumerator&) = delete;
  ObjectEnumerator& operator=(const ObjectEnumerator&) = delete;

  // A new row for (the thread's TRN, frame); its id is the tag, 1 or more.
  // 0 when the table's ids are exhausted: the object stays untagged.
  int store_allocation_info(const ThreadInfo* thread, int frame);

  // The row of a freed object's tag goes back to the pool, stamped deleted.
  // Tags of 0 or less are callers' mistakes (assertion); a tag whose row is
  // not handed out is ignored (see above).
  void return_tag_to_pool(int pureTag);

  // The row of a tag, null past the table's capacity. The pointer stays
  // valid (rows never move); its values only while the caller holds the
  // enumerator's lock (getLock).
  AllocatorRecord* getAllocator(int pureTag);

  // Every row forgets its thread and frame; stamps and object indexes stay,
  // so the tags the objects carry stay handed out.
  void clearAllocators();

  void setObjectIndex(int pureTag, int objectIndex);

  // Rows handed out and not given back; tags given back that were not.
  int getLiveCount();
  int64_t getIgnoredReturnCount();

  KLock* getLock() { return &myLock; }

 private:
  KLock myLock;
  int myLiveCount = 0;
  int64_t myIgnoredReturnCount = 0;
};

// Made by Agent_OnLoad before the database and never freed (ObjectFree
// events may still arrive while the process exits). Null in the front end.
extern ObjectEnumerator* ourObjectEnumerator;

#endif
