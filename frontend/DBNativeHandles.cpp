#include "frontend/DBNativeHandles.h"

#include <atomic>

#include "database/DB.h"
#include "foundation/KAssert.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KMap.h"

struct DBNativeHandles::Entry {
  explicit Entry(DB* database) : db(database), uses(0), removed(false) {}
  DB* db;
  int uses;                   // natives holding or waiting for db, under the registry lock
  std::atomic<bool> removed;  // handle gone: the last use deletes db
  KLock lock;                 // held by the one native working on db
};

namespace {

// Built at load time and never destroyed: a front-end thread may still call
// a native while the VM exits.
KImmortal<KMap<jlong, DBNativeHandles::Entry*>> ourLiveDatabasesCell(16);
KMap<jlong, DBNativeHandles::Entry*>& ourLiveDatabases = ourLiveDatabasesCell.myValue;
KImmortal<KLock> ourLiveDatabasesLockCell;
KLock& ourLiveDatabasesLock = ourLiveDatabasesLockCell.myValue;
// Under ourLiveDatabasesLock. 2^63 handles are not reached in a process.
jlong ourNextHandle = DBNativeHandles::kFirstHandle;

// Frees a removed database whose last use has ended; outside the registry
// lock, since deleting a large database takes a while.
void deleteEntry(DBNativeHandles::Entry* entry) {
  delete entry->db;
  delete entry;
}

}  // namespace

jlong DBNativeHandles::add(DB* db) {
  KASSERT(db != nullptr);
  Entry* entry = new Entry(db);
  LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
  jlong handle = ourNextHandle;
  try {
    ourLiveDatabases.put(handle, entry);
  } catch (...) {
    delete entry;
    throw;
  }
  ourNextHandle++;
  return handle;
}

DBNativeHandles::DatabaseUse DBNativeHandles::use(jlong handle) {
  Entry* entry;
  {
    LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
    entry = ourLiveDatabases.get(handle);
    if (entry == nullptr) return DatabaseUse();
    entry->uses++;
  }
  // Waited for outside the registry lock: another database's natives go on
  // meanwhile. The pin taken above keeps the entry.
  entry->lock.enterLock();
  DatabaseUse pinned(entry, entry->db);
  // Deleted while this call waited: refused like any dead handle.
  if (entry->removed.load()) return DatabaseUse();
  return pinned;
}

bool DBNativeHandles::remove(jlong handle) {
  Entry* unused = nullptr;
  {
    LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
    Entry* entry = ourLiveDatabases.get(handle);
    if (entry == nullptr) return false;
    ourLiveDatabases.remove(handle);
    entry->removed.store(true);
    if (entry->uses == 0) unused = entry;
  }
  if (unused != nullptr) deleteEntry(unused);
  return true;
}

void DBNativeHandles::DatabaseUse::release() {
  if (myEntry == nullptr) return;
  Entry* unused = nullptr;
  myEntry->lock.exitLock();
  {
    LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
    myEntry->uses--;
    if (myEntry->uses == 0 && myEntry->removed) unused = myEntry;
  }
  myEntry = nullptr;
  myDB = nullptr;
  if (unused != nullptr) deleteEntry(unused);
}

DBNativeHandles::DatabaseUse& DBNativeHandles::DatabaseUse::operator=(DatabaseUse&& other) noexcept {
  if (this != &other) {
    release();
    myEntry = other.myEntry;
    myDB = other.myDB;
    other.myEntry = nullptr;
    other.myDB = nullptr;
  }
  return *this;
}
