#ifndef CVP_DATABASE_STRINGPOOL_H
#define CVP_DATABASE_STRINGPOOL_H

// The texts of one database, each stored once as the body of a "string" row
// and named elsewhere by that row's id (0 = no text). The pool, not the
// table, owns the bodies: one heap copy per row, which doubles as the map key
// when the map points at that row. Only the pool frees a body (collection,
// setDBIndex replacing it, destruction).
//
// The front end may register one text under several ids (it replays the ids
// it reads from a file). The map then points at one of those rows, so a body
// leaves the map only when the map points at its own row.
//
// Locking: ourLock in the agent. Holding it from getDBIndex until the id is
// stored in a record is also what keeps a collection from freeing a text
// between the two.

#include <cstdint>

#include "foundation/KMap.h"
#include "foundation/KSet.h"

class DB;

class StringPool {
 public:
  static constexpr int kInitialCapacity = 1000;

  explicit StringPool(DB* db);
  ~StringPool();

  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // The string id of text; 0 for null, and for an unknown text without
  // create. A new text gets a pool id, a copy as body and the current stamp;
  // a known text's row is never restamped. -1 only when the string table's
  // ids are exhausted.
  int getDBIndex(const char* text, bool create);

  // Registers text under id (the front end rebuilding a database). Returns
  // false, changing nothing, for an id that cannot be addressed (negative or
  // beyond the largest row id); id 0 (no string) is refused as well.
  bool setDBIndex(const char* text, int id);

  // Frees every string no record refers to any more, and no pin holds.
  void collectGarbageStrings();

  // The rows a collection walks now: the stored rows of the tables it reads
  // for string ids, and of the "string" table it sweeps. A caller that
  // collects regularly paces itself by it.
  int64_t getCollectionWork() const;

  // Keeps id from collection until as many unpins as pins were made (never,
  // for an id that is never unpinned). For ids that live outside the
  // records, where the collector cannot see them: the agent tags JDBC
  // statements with the id of their SQL text, and prepared classes with the
  // id of their name until their unload is recorded; a freed id would later
  // be handed to another text, so the statement's calls or the class's
  // unload would be recorded under that one.
  void pin(int id);
  // Takes back one pin; an id without pins is left alone.
  void unpin(int id);
  bool isPinned(int id) const { return myPinned.containsKey(id); }

  // Empties the "string" table (clearTable) together with the pool: every
  // body is freed and no text keeps an id. Clearing the table alone would
  // lose the bodies and leave the texts mapped to absent rows.
  void clearStrings();

  int size() const { return myMap.size(); }

  // Changes whenever an id this pool gave may have been freed or given to
  // another text (collection, clearing, setDBIndex), and differs between
  // pools: a cache of ids outside the pool holds while this stays the same.
  uint64_t epoch() const { return myEpoch; }

  // Texts given an id by getDBIndex since the pool was made. The pool grows
  // only by them: a caller that collects from time to time need not collect
  // again while this stands where it stood at its last collection.
  uint64_t madeCount() const { return myMadeCount; }

 private:
  // Removes the map entry of body when it names row id.
  void forget(const char* body, int id);

  KMap<const char*, int> myMap;
  KMap<int, int> myPinned;  // id -> pins held
  DB* myDB;
  uint64_t myEpoch;
  uint64_t myMadeCount = 0;
};

#endif
