/*
 * Indexes the "j2ee" table by a 64-bit key over vectors of row ids. getIndex scans the key's
 * vector for a full match; otherwise it takes a pooled id and fills the row. retire empties a row
 * and releases its id. The fold and clearThread pick a thread's keys by the key's high half,
 * retire their rows and then drop the keys. fillIndexFromTable files the allocated rows anew.
 */
#include "database/J2EEIndex.h"

#include "database/DB.h"
#include "foundation/KAssert.h"

J2EEIndex::J2EEIndex(DB* db) : myMap(kInitialCapacity), myDB(db) {}

J2EEIndex::~J2EEIndex() { clear(); }

int J2EEIndex::j2eeIndexKey(int frame, int textSid, int type) {
  uint32_t h = (uint32_t)frame * 29u + (uint32_t)textSid;
  return (int)(h * 29u + (uint32_t)type);
}

int64_t J2EEIndex::makeKey(int trn, int frame, int textSid, int type) {
  // Example: trn 3, frame 1, textSid 2, type 3 gives the low half (1*29+2)*29+3 = 902 and the key
  // 3*2^32 + 902; the uint32_t casts keep a negative low half from spilling into the TRN bits.
  return (int64_t)(((uint64_t)(uint32_t)trn << 32) | (uint64_t)(uint32_t)j2eeIndexKey(frame, textSid, type));
}

int J2EEIndex::getIndex(int textSid, int type, int frame, int trn) {
  int64_t key = (int64_t)makeKey(trn, frame, textSid, type);
  DBTable<J2EERecord>* table = myDB->j2eeTable;
  KVector<int>** slot = myMap.getPtr(key);
  KVector<int>* ids = slot != nullptr ? *slot : nullptr;
  if (ids != nullptr) {
    for (int i = 0; i < ids->size(); i++) {
      int id = ids->get(i);
      const J2EERecord* r = table->getRecord(id);
      // All four values are compared, so tuples that share a key get separate ids in one vector.
      if (r->trn == trn && r->frame == frame && r->textSid == textSid && r->type == type) return id;
    }
  }
  int id = table->getIndexPool().nextIndex();
  if (id < 0) return -1;
  if (ids == nullptr) {
    ids = new KVector<int>(2);
    myMap.put(key, ids);
  }
  ids->add(id);
  J2EERecord* r = table->getRecord(id);
  KASSERT(r != nullptr);
  r->trn = trn;
  r->frame = frame;
  r->textSid = textSid;
  r->type = type;
  r->stamp = myDB->myCurrentStamp;
  return id;
}

void J2EEIndex::retire(int id, int stamp) {
  J2EERecord* r = myDB->j2eeTable->getRecord(id);
  r->trn = 0;
  r->frame = 0;
  r->textSid = 0;
  r->type = 0;
  r->time = 0;
  r->count = 0;
  r->stamp = -stamp;
  myDB->j2eeTable->getIndexPool().releaseIndex(id);
}

void J2EEIndex::removeKeys(const KVector<int64_t>& keys) {
  for (int i = 0; i < keys.size(); i++) {
    KVector<int>* ids = myMap.remove((int64_t)keys.get(i));
    delete ids;
  }
}

void J2EEIndex::mergeJ2EEIndex(KSet<int>* trns, int oldestDeadThreadsTrn) {
  KASSERT(trns != nullptr);
  if (myMap.size() == 0) {
    return;  // nothing recorded: no walk over the map's slots at every fold
  }
  // The merge inserts keys of the pseudo thread, which may grow and rehash
  // the map: collect the dead threads' keys first, then visit each once.
  KVector<int64_t> keys(16);
  for (KMap<int64_t, KVector<int>*>::EntryIterator it(&myMap); it.hasNext();) {
    KMap<int64_t, KVector<int>*>::Entry e = it.next();
    int trn = (int)((uint64_t)e.key >> 32);
    // The pseudo thread's own keys are skipped so its rows are never folded onto themselves; keys
    // with TRN 0 are skipped too.
    if (trn != 0 && trn != oldestDeadThreadsTrn && trns->contains(trn)) keys.add(e.key);
  }
  int stamp = myDB->myCurrentStamp;
  DBTable<J2EERecord>* table = myDB->j2eeTable;
  for (int k = 0; k < keys.size(); k++) {
    // Each collected key is still in the map: getIndex only adds keys, and those belong to the
    // pseudo thread, which was excluded above.
    KVector<int>* ids = myMap.get((int64_t)keys.get(k));
    for (int i = 0; i < ids->size(); i++) {
      int id = ids->get(i);
      J2EERecord old = *table->getRecord(id);
      int target = getIndex(old.textSid, old.type, old.frame, oldestDeadThreadsTrn);
      if (target >= 0) {
        // getIndex may have grown the table: take the pointer afterwards.
        J2EERecord* t = table->getRecord(target);
        t->time += old.time;
        t->count += old.count;
        t->stamp = stamp;
      }
      // The old row is retired whether or not a target row was found.
      retire(id, stamp);
    }
  }
  removeKeys(keys);
}

void J2EEIndex::clearThread(int trn) {
  KVector<int64_t> keys(4);
  for (KMap<int64_t, KVector<int>*>::EntryIterator it(&myMap); it.hasNext();) {
    KMap<int64_t, KVector<int>*>::Entry e = it.next();
    if ((int)((uint64_t)e.key >> 32) == trn) keys.add(e.key);
  }
  int stamp = myDB->myCurrentStamp;
  for (int k = 0; k < keys.size(); k++) {
    KVector<int>* ids = myMap.get((int64_t)keys.get(k));
    for (int i = 0; i < ids->size(); i++) retire(ids->get(i), stamp);
  }
  removeKeys(keys);
}

void J2EEIndex::clear() {
  for (KMap<int64_t, KVector<int>*>::EntryIterator it(&myMap); it.hasNext();) {
    delete *it.next().value;
  }
  myMap.clear();
}

void J2EEIndex::fillIndexFromTable() {
  clear();
  DBTable<J2EERecord>* table = myDB->j2eeTable;
  // Every row id up to the capacity is taken, used or not. Unallocated
  // chunks hold only default (all-zero) rows: nothing to file, and no need
  // to allocate them as a creating lookup would.
  table->getIndexPool().startFreshAt(table->getCapacity());
  table->getRecords().forEachAllocated([this](int i, const J2EERecord& r) {
    // Rows emptied by retire have these four fields zero, so they are skipped just like default
    // rows.
    if (r.trn == 0 && r.frame == 0 && r.textSid == 0 && r.type == 0) return;
    int64_t key = (int64_t)makeKey(r.trn, r.frame, r.textSid, r.type);
    KVector<int>* ids = myMap.get(key);
    if (ids == nullptr) {
      ids = new KVector<int>(2);
      myMap.put(key, ids);
    }
    ids->add(i);
  });
}
