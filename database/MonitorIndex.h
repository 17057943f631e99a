#ifndef CVP_DATABASE_MONITORINDEX_H
#define CVP_DATABASE_MONITORINDEX_H

// Finds the "monitor" row of one (blocked thread's TRN, owner's TRN when
// the block began, monitor class name, call-tree frame of the blocked
// thread) and creates it when it does not exist yet; folds the rows of
// ended threads into those of the pseudo thread that keeps them. One per
// database. It belongs with the table, as the J2EE index does, so that the
// folding of ended threads' rows (ThreadInfo) and the recording of blocks
// (Monitors) both come down to it and neither calls the other.
//
// No lock: in the agent every call comes with ourLock held.

#include <cstdint>

#include "foundation/KMap.h"
#include "foundation/KSet.h"

class DB;

struct MonitorKey {
  int trn = 0;
  int ownerTrn = 0;
  int classSid = 0;
  int frame = 0;
};

inline int kmap_hashCode(const MonitorKey& key) {
  return static_cast<int>(((static_cast<uint32_t>(key.trn) * 29u + static_cast<uint32_t>(key.frame)) * 29u +
                           static_cast<uint32_t>(key.ownerTrn)) *
                              29u +
                          static_cast<uint32_t>(key.classSid));
}
inline bool kmap_equal(const MonitorKey& a, const MonitorKey& b) {
  return a.trn == b.trn && a.ownerTrn == b.ownerTrn && a.classSid == b.classSid && a.frame == b.frame;
}

class MonitorIndex {
 public:
  static constexpr int kInitialCapacity = 1024;

  explicit MonitorIndex(DB* db);

  MonitorIndex(const MonitorIndex&) = delete;
  MonitorIndex& operator=(const MonitorIndex&) = delete;

  // The row id (> 0) of the key's record; a new record gets an id from the
  // "monitor" pool, the key's values, time and count 0 and the current
  // stamp. 0 when the pool's ids are exhausted.
  int getIndex(const MonitorKey& key);

  // Folds the records of the threads whose TRNs are in trns into the
  // records of the pseudo thread oldestDeadThreadsTrn (time and count
  // added, stamped now); the old records are zeroed, stamped -now and their
  // ids released. A record the pseudo thread cannot get a row for stays as
  // it was.
  void mergeMonitorIndex(KSet<int>* trns, int oldestDeadThreadsTrn);

  // Empties the map (records and pool untouched).
  void clear();

 private:
  DB* myDB;
  KMap<MonitorKey, int> myKey2Index;
};

#endif
