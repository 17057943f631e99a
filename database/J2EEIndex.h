#ifndef CVP_DATABASE_J2EEINDEX_H
#define CVP_DATABASE_J2EEINDEX_H

// Finds the "j2ee" row of one (thread, call-tree frame, text, J2EE method
// type) and creates it when it does not exist yet. One per database.
//
// Key: high 32 bits the TRN, low 32 bits j2eeIndexKey(frame, string id,
// type) = (frame * 29 + string id) * 29 + type in wrapping 32-bit
// arithmetic. Different tuples can share a low half, so a key maps to a
// vector of row ids; a row matches only when all four values are equal.
// The index owns the vectors, not the rows.
//
// No lock: in the agent every call comes with ourLock held; in the front end
// the caller serialises the natives of one database.

#include <cstdint>

#include "foundation/KMap.h"
#include "foundation/KSet.h"
#include "foundation/KVector.h"

class DB;

class J2EEIndex {
 public:
  static constexpr int kInitialCapacity = 1024;

  explicit J2EEIndex(DB* db);
  // Deletes the vectors (J2EEIndex::clear) and the map.
  ~J2EEIndex();

  J2EEIndex(const J2EEIndex&) = delete;
  J2EEIndex& operator=(const J2EEIndex&) = delete;

  static int j2eeIndexKey(int frame, int textSid, int type);
  static int64_t makeKey(int trn, int frame, int textSid, int type);

  // The row id (>= 0) of the record with these values; a new record gets an
  // id from the "j2ee" pool, the four values and the current stamp. Only
  // when the pool's ids are exhausted (about 2^31 rows) is the result -1.
  int getIndex(int textSid, int type, int frame, int trn);

  // Folds the records of the threads whose TRNs are in trns into the
  // records of the pseudo thread oldestDeadThreadsTrn (time and count
  // added, stamped now); the old records are zeroed, stamped -now and their
  // ids released; the threads' keys are removed.
  void mergeJ2EEIndex(KSet<int>* trns, int oldestDeadThreadsTrn);

  // Zeroes, stamps -now and releases every record of the thread; removes its
  // keys.
  void clearThread(int trn);

  // Deletes every vector and empties the map (records and pool untouched).
  void clear();

  // Rebuilds the index from the "j2ee" table (after the front end read one):
  // every row id below the capacity is reserved in the pool, rows whose four
  // key fields are not all 0 are filed.
  void fillIndexFromTable();

  int size() const { return myMap.size(); }

 private:
  // Zeroes record id, stamps it -stamp and releases its id.
  void retire(int id, int stamp);
  // Removes and deletes the vectors of the given keys.
  void removeKeys(const KVector<int64_t>& keys);

  KMap<int64_t, KVector<int>*> myMap;
  DB* myDB;
};

#endif
