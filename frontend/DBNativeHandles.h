#ifndef CVP_FRONTEND_DBNATIVEHANDLES_H
#define CVP_FRONTEND_DBNATIVEHANDLES_H

// The databases that the front end created through its natives and has not
// deleted yet. A database crosses JNI as a Java long, its handle: a number
// from a 64-bit counter, never the database's address and never given out
// twice in a process. Every native looks the handle up here before it
// touches memory, so a stale, unknown or zero handle is refused, even when
// a later database happens to live at the same address. 0 never names a
// database.
//
// Thread contract: the registry has its own lock, held only for a lookup,
// a registration or a removal. A native holds a DatabaseUse while it works
// on the database: the use pins the database and holds the database's own
// lock, so the natives of one database run one at a time whatever threads
// call them (those of different databases run in parallel). Deleting a
// database removes its handle at once: calls that start later, or that were
// waiting for the database's lock, are refused as "Unknown database"; a
// native already working on it finishes, and the last use frees the
// database on its own thread. So no handle ever reaches freed memory or
// another database. Each native uses one database, so the database locks
// are never nested.

#include <jni.h>

#include <cstdint>

class DB;

class DBNativeHandles {
 public:
  struct Entry;

  // A database pinned and locked by one native call: it stays allocated,
  // and no other native works on it, until the use ends. Empty (null) when
  // the handle named no live database.
  class DatabaseUse {
   public:
    DatabaseUse() : myEntry(nullptr), myDB(nullptr) {}
    ~DatabaseUse() { release(); }
    DatabaseUse(DatabaseUse&& other) noexcept : myEntry(other.myEntry), myDB(other.myDB) {
      other.myEntry = nullptr;
      other.myDB = nullptr;
    }
    DatabaseUse& operator=(DatabaseUse&& other) noexcept;
    DatabaseUse(const DatabaseUse&) = delete;
    DatabaseUse& operator=(const DatabaseUse&) = delete;

    DB* get() const { return myDB; }
    DB* operator->() const { return myDB; }
    // Reads as the database it pins; a temporary cannot be read so, since
    // its pin would end with the expression.
    operator DB*() const& { return myDB; }
    operator DB*() const&& = delete;

   private:
    friend class DBNativeHandles;
    DatabaseUse(Entry* entry, DB* db) : myEntry(entry), myDB(db) {}
    void release();

    Entry* myEntry;
    DB* myDB;
  };

  // Registers a new database (owned by the registry from now on) and
  // returns its handle. Throws std::bad_alloc when the registry cannot grow
  // (the database is then not registered and stays the caller's).
  static jlong add(DB* db);

  // The live database of handle, pinned; empty when there is none.
  static DatabaseUse use(jlong handle);

  // Unregisters handle and deletes its database, at once or when the last
  // use ends. False when the handle named no live database.
  static bool remove(jlong handle);

  // The first handle ever given out: handles start above the 32-bit range,
  // so a handle cut to an int on its way through Java never names one.
  static constexpr jlong kFirstHandle = (jlong(1) << 32) + 1;
};

#endif
