#include "database/StringPool.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "database/DB.h"
#include "database/UserTable.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KLock.h"
#include "foundation/KSet.h"
#include "foundation/Logger.h"

namespace {

// Epochs are drawn from one counter, so that no two pools share one.
std::atomic<uint64_t> ourNextEpoch{1};

uint64_t nextEpoch() { return ourNextEpoch.fetch_add(1, std::memory_order_relaxed); }

// Every body belongs to exactly one string row; map keys are among them.
void freeBodies(DB* db) {
  db->stringTable->getRecords().forEachAllocated([](int, StringRecord& r) {
    free(r.body);
    r.body = nullptr;
  });
}

}  // namespace

// The agent's pool is guarded by ourLock; other pools (the front end's
// databases) by their owners.
#if CVP_LOCK_CHECKS_BUILT
#define CHECK_POOL_LOCK()     \
  if (myDB == ourDB) {        \
    KASSERT_OUR_LOCK_HELD();  \
  }
#else
#define CHECK_POOL_LOCK()
#endif

StringPool::StringPool(DB* db) : myMap(kInitialCapacity), myPinned(16), myDB(db), myEpoch(nextEpoch()) {}

StringPool::~StringPool() { freeBodies(myDB); }

void StringPool::clearStrings() {
  CHECK_POOL_LOCK();
  myEpoch = nextEpoch();
  myMap.clear();
  myPinned.clear();
  freeBodies(myDB);
  myDB->stringTable->clearTable();
}

int StringPool::getDBIndex(const char* text, bool create) {
  CHECK_POOL_LOCK();
  if (text == nullptr) return 0;
  const int* known = myMap.getPtr(text);
  if (known != nullptr) return *known;
  if (!create) return 0;
  int id = myDB->stringTable->getIndexPool().nextIndex();
  if (id < 0) return -1;
  StringRecord* record = myDB->stringTable->getRecord(id);
  KASSERT(record != nullptr);
  if (record->body != nullptr) {
    // A released id whose row the front end filled again by id: its text
    // loses the id, which a cache of ids outside the pool must learn.
    myEpoch = nextEpoch();
    forget(record->body, id);
    free(record->body);
  }
  char* copy = strdup(text);
  myMap.put(copy, id);
  record->body = copy;
  record->stamp = myDB->myCurrentStamp;
  myMadeCount++;
  return id;
}

bool StringPool::setDBIndex(const char* text, int id) {
  CHECK_POOL_LOCK();
  if (text == nullptr) return true;
  if (id <= 0 || !kchunk::isAddressable(id)) return false;
  StringRecord* record = myDB->stringTable->getRecord(id);
  char* copy = strdup(text);
  myEpoch = nextEpoch();
  if (record->body != nullptr) {
    forget(record->body, id);
    free(record->body);
  }
  record->body = copy;
  record->stamp = myDB->myCurrentStamp;
  // put keeps the old key when an equal text is already there; remove it
  // first so the entry's key is this row's body.
  if (myMap.get_index(copy) >= 0) myMap.remove(copy);
  myMap.put(copy, id);
  return true;
}

void StringPool::forget(const char* body, int id) {
  int slot = myMap.get_index(body);
  if (slot >= 0 && myMap.get(body) == id) myMap.remove(body);
}

namespace {

// Inlined: called once per string field of every row.
__attribute__((always_inline)) inline void addId(KSet<int>& used, int id) {
  // 0 is no string, and a KSet takes no zero key.
  if (id != 0) used.add(id);
}

// The string ids that rows of a built-in table keep alive, as its record
// description marks them.
template <typename R>
void markTable(DBTable<R>* table, KSet<int>& used) {
  if constexpr (hasStringIds<R>()) {
    table->getRecords().forEachAllocated([&used](int, const R& r) {
      forEachKeptStringId(r, [&used](int id) { addId(used, id); });
    });
  }
}

template <typename R>
int64_t tableWork(DBTable<R>* table) {
  if constexpr (hasStringIds<R>()) {
    return table->getRecords().getAllocatedRows();
  }
  return 0;
}

bool hasStringColumn(const UserTable* table) {
  for (int i = 0; i < table->getColumnCount(); i++) {
    if (table->getColumnType(i) == COLUMN_TYPE_STRING) return true;
  }
  return false;
}

// The string columns of a user table, in present rows.
void markUserTable(UserTable* table, KSet<int>& used) {
  KVector<int> stringOffsets(table->getColumnCount());
  for (int i = 0; i < table->getColumnCount(); i++) {
    if (table->getColumnType(i) == COLUMN_TYPE_STRING) stringOffsets.add(table->getColumnOffset(i));
  }
  if (stringOffsets.empty()) return;
  table->getRecords().forEachAllocated([&](int, const int* row) {
    if (row[0] == 0) return;
    for (int k = 0; k < stringOffsets.size(); k++) addId(used, row[stringOffsets.get(k)]);
  });
}

}  // namespace

void StringPool::pin(int id) {
  CHECK_POOL_LOCK();
  if (id <= 0) return;
  int* pins = myPinned.getPtr(id);
  if (pins != nullptr) {
    ++*pins;
  } else {
    myPinned.put(id, 1);
  }
}

void StringPool::unpin(int id) {
  CHECK_POOL_LOCK();
  int* pins = id > 0 ? myPinned.getPtr(id) : nullptr;
  if (pins == nullptr) return;
  if (--*pins == 0) myPinned.remove(id);
}

int64_t StringPool::getCollectionWork() const {
  DB* db = myDB;
  int64_t rows = db->stringTable->getRecords().getAllocatedRows();
  builtintables::forEach([&](auto table) { rows += tableWork(decltype(table)::of(db)); });
  for (int t = DB::kFirstUserTableId; t < DB::kTableSlots; t++) {
    UserTable* table = db->getUserTable(t);
    if (table != nullptr && hasStringColumn(table)) rows += table->getRecords().getAllocatedRows();
  }
  return rows;
}

void StringPool::collectGarbageStrings() {
  CHECK_POOL_LOCK();
  bool debug = DebugSwitches::isDebug("stringgc");
  if (debug) Logger::message("stringgc: start");
  myEpoch = nextEpoch();
  DB* db = myDB;
  int capacity = db->stringTable->getCapacity();
  KSet<int> used(capacity > 0 ? capacity : 1);

  builtintables::forEach([&](auto table) { markTable(decltype(table)::of(db), used); });
  for (int t = DB::kFirstUserTableId; t < DB::kTableSlots; t++) {
    UserTable* table = db->getUserTable(t);
    if (table != nullptr) markUserTable(table, used);
  }

  for (KMap<int, int>::EntryIterator pinned(&myPinned); pinned.hasNext();) used.add(pinned.next().key);

  // Sweep.
  int stamp = db->myCurrentStamp;
  IndexPool& pool = db->stringTable->getIndexPool();
  db->stringTable->getRecords().forEachAllocated([&](int id, StringRecord& r) {
    if (r.stamp < 1 || r.body == nullptr || used.contains(id)) return;
    forget(r.body, id);
    free(r.body);
    r.body = nullptr;
    r.stamp = -stamp;
    pool.releaseIndex(id);
  });
  if (debug) Logger::message("stringgc: end");
}
