#ifndef CVP_DATABASE_THREADROWFOLD_H
#define CVP_DATABASE_THREADROWFOLD_H

// The fold of ended threads' rows onto "<Oldest dead threads>" for a table
// whose index maps a key holding the thread's TRN (key.trn) to one row id
// (MonitorIndex, ExceptionIndex). Each key of a thread in trns is moved to
// the pseudo thread's key: rowOf(key, &row) finds or makes that row (false
// when the table has no id left: the old row then stays as it was), add(
// into, from) adds the old row's figures to it, which is stamped now; the
// old row is zeroed, stamped -now and its id given back to the pool.
// Under the caller's lock, as the index's other uses.

#include "foundation/KAssert.h"
#include "foundation/KMap.h"
#include "foundation/KSet.h"
#include "foundation/KVector.h"

template <typename Key, typename Table, typename RowOf, typename Add>
void foldThreadRows(KMap<Key, int>& key2Index, Table* table, int stamp, KSet<int>* trns, int oldestDeadThreadsTrn,
                    RowOf rowOf, Add add) {
  KASSERT_TEXT(trns != nullptr, "trns");
  if (key2Index.size() == 0) {
    return;  // nothing recorded: no walk over the map's slots at every fold
  }
  // The fold inserts keys of the pseudo thread, which may grow and rehash
  // the map: the dead threads' keys first, then each visited once.
  KVector<Key> keys(10);
  for (auto it = key2Index.iterator(); it.hasNext();) {
    const Key key = it.next().key;
    if (trns->contains(key.trn)) keys.add(key);
  }
  for (int i = 0; i < keys.size(); i++) {
    const int oldIndex = key2Index.remove(keys.get(i));
    Key key = keys.get(i);
    key.trn = oldestDeadThreadsTrn;
    int newIndex = 0;
    if (!rowOf(key, &newIndex)) {
      key2Index.put(keys.get(i), oldIndex);  // kept as it was
      continue;
    }
    // Rows live in chunks that never move: both pointers stay valid.
    auto* old = table->getRecord(oldIndex);
    auto* merged = table->getRecord(newIndex);
    add(merged, *old);
    merged->stamp = stamp;
    *old = {};
    old->stamp = -stamp;
    table->getIndexPool().releaseIndex(oldIndex);
  }
}

#endif
