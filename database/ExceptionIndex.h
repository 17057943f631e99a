#ifndef CVP_DATABASE_EXCEPTIONINDEX_H
#define CVP_DATABASE_EXCEPTIONINDEX_H

// Key -> row id for the "exception" table, so that counting an exception
// finds its row without a table scan, and the rows of threads that have
// ended can be moved onto "<Oldest dead threads>". It lives beside the
// table rather than in engines/Exceptions so that ThreadInfo, which decides
// when ended threads fold, can fold these rows without calling into the
// exception recorder that itself depends on ThreadInfo.
//
// Not thread-safe on its own: the agent serialises every use under ourLock
// (the event handlers, the thread-end fold, the Core clear native).

#include <cstdint>

#include "foundation/KMap.h"
#include "foundation/KSet.h"

class DB;

struct ExceptionKey {
  int trn = 0;
  int throwFrame = 0;
  int catchFrame = 0;
  int classSid = 0;
};

inline int kmap_hashCode(const ExceptionKey& key) {
  return static_cast<int>(((static_cast<uint32_t>(key.trn) * 29u + static_cast<uint32_t>(key.throwFrame)) * 29u +
                           static_cast<uint32_t>(key.catchFrame)) *
                              29u +
                          static_cast<uint32_t>(key.classSid));
}
inline bool kmap_equal(const ExceptionKey& a, const ExceptionKey& b) {
  return a.trn == b.trn && a.throwFrame == b.throwFrame && a.catchFrame == b.catchFrame && a.classSid == b.classSid;
}

class ExceptionIndex {
 public:
  static constexpr int kInitialCapacity = 1024;

  explicit ExceptionIndex(DB* db);

  ExceptionIndex(const ExceptionIndex&) = delete;
  ExceptionIndex& operator=(const ExceptionIndex&) = delete;

  // The row id of the key's record, null when there is none.
  const int* find(const ExceptionKey& key);
  // The row id of the key's record; a new record gets an id from the
  // "exception" pool, the key's values and count 0 (the caller stamps it
  // when it counts). -1 when the pool's ids are exhausted.
  int getIndex(const ExceptionKey& key);

  // Folds the records of the threads whose TRNs are in trns into the
  // records of the pseudo thread oldestDeadThreadsTrn (counts added,
  // stamped now); the old records are zeroed, stamped -now and their ids
  // released. A record the pseudo thread cannot get a row for stays as it
  // was.
  void mergeExceptionIndex(KSet<int>* trns, int oldestDeadThreadsTrn);

  // Empties the map (records and pool untouched).
  void clear();

 private:
  DB* myDB;
  KMap<ExceptionKey, int> myKey2Index;
};

#endif
