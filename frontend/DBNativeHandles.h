#ifndef CVP_FRONTEND_DBNATIVEHANDLES_H
#define CVP_FRONTEND_DBNATIVEHANDLES_H

// The databases that the front end created through its natives and has not
// deleted yet. A database crosses JNI as a Java long holding its address;
// every native looks the long up here before it touches memory, so a stale,
// unknown or zero handle from the front end is refused instead of being
// dereferenced. 0 never names a database.
//
// Thread contract: the front end may use different databases on different
// threads at once, so the registry has its own lock, held only for the
// lookup itself. Using one database from two threads at once (or deleting it
// while another thread uses it) stays outside the contract, as it is for the
// database itself.

#include <jni.h>

class DB;

class DBNativeHandles {
 public:
  // Registers a new database and returns its handle. Throws std::bad_alloc
  // when the registry cannot grow (the database is then not registered).
  static jlong add(DB* db);

  // The live database of handle, or null.
  static DB* find(jlong handle);

  // Unregisters handle; the database it named, or null when it was not live.
  // The caller deletes the database.
  static DB* remove(jlong handle);
};

#endif
