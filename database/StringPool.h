#ifndef CVP_DATABASE_STRINGPOOL_H
#define CVP_DATABASE_STRINGPOOL_H

// Interning of the texts of one database. Every text is kept once, as the
// body of a row of the "string" table; other records refer to it by its
// string id (0 = no string). The pool owns every body: one heap copy per
// string row, which is also the key of the map entry for that text when the
// entry's id is that row. Bodies are freed only here: when a string is
// collected, when setDBIndex replaces a row's body, and in the destructor.
//
// A text can be the body of more than one row (the front end registers texts
// under the ids it reads); the map then names one of them, and removing a
// row's body removes the map entry only when the entry names that row.
//
// No lock: in the agent every caller holds ourLock, so a collection never
// runs between the creation of an id and its store into a record.

#include "foundation/KMap.h"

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

  // Frees every string no record refers to any more.
  void collectGarbageStrings();

  // Empties the "string" table (clearTable) together with the pool: every
  // body is freed and no text keeps an id. Clearing the table alone would
  // lose the bodies and leave the texts mapped to absent rows.
  void clearStrings();

  int size() const { return myMap.size(); }

 private:
  // Removes the map entry of body when it names row id.
  void forget(const char* body, int id);

  KMap<const char*, int> myMap;
  DB* myDB;
};

#endif
