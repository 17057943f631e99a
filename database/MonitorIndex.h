#ifndef CVP_DATABASE_MONITORINDEX_H
#define CVP_DATABASE_MONITORINDEX_H

// Key -> row id for the "monitor" table, so that the end of a block finds
// the row to add its time to without a table scan, and the rows of threads
// that have ended can be moved onto "<Oldest dead threads>". It lives
// beside the table rather than in engines/Monitors so that ThreadInfo,
// which decides when ended threads fold, can fold these rows without
// calling into monitor recording, which itself depends on ThreadInfo.
//
// Not thread-safe on its own: the agent serialises every use under ourLock
// (the monitor event handlers, the thread-end fold, the Core clear native).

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
