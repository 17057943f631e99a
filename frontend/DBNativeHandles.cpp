#include "frontend/DBNativeHandles.h"

#include <cstdint>

#include "database/DB.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KSet.h"

namespace {

// Built at load time and never destroyed: a front-end thread may still call
// a native while the VM exits.
KImmortal<KSet<DB*>> ourLiveDatabasesCell(16);
KSet<DB*>& ourLiveDatabases = ourLiveDatabasesCell.myValue;
KImmortal<KLock> ourLiveDatabasesLockCell;
KLock& ourLiveDatabasesLock = ourLiveDatabasesLockCell.myValue;

// The address a handle names, or null when the long cannot be an address
// on this target (bits beyond a 32-bit pointer would otherwise be dropped).
DB* toDatabase(jlong handle) {
  intptr_t address = static_cast<intptr_t>(handle);
  if (handle == 0 || static_cast<jlong>(address) != handle) return nullptr;
  return reinterpret_cast<DB*>(address);
}

}  // namespace

jlong DBNativeHandles::add(DB* db) {
  KASSERT(db != nullptr);
  LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
  ourLiveDatabases.add(db);
  return static_cast<jlong>(reinterpret_cast<intptr_t>(db));
}

DB* DBNativeHandles::find(jlong handle) {
  DB* db = toDatabase(handle);
  if (db == nullptr) return nullptr;
  LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
  return ourLiveDatabases.contains(db) ? db : nullptr;
}

DB* DBNativeHandles::remove(jlong handle) {
  DB* db = toDatabase(handle);
  if (db == nullptr) return nullptr;
  LockHolder holder(&ourLiveDatabasesLock, LOCK_PLACE);
  if (!ourLiveDatabases.contains(db)) return nullptr;
  ourLiveDatabases.remove(db);
  return db;
}
