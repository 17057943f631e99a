// The J2EE call index: lookups with colliding keys, folding dead threads into
// the oldest-dead-threads pseudo thread, clearing a thread and rebuilding
// from a table.

#include <gtest/gtest.h>

#include "database/DB.h"
#include "database/J2EEIndex.h"

TEST(J2EEIndexTest, CollidingKeysShareAVectorButNotARecord) {
  DB db(-1, -1);
  J2EEIndex* index = db.j2eeIndex;
  EXPECT_EQ(871, J2EEIndex::j2eeIndexKey(0, 30, 1));
  EXPECT_EQ(871, J2EEIndex::j2eeIndexKey(1, 1, 1));
  // The arguments are textSid, type, frame and thread, as record b's fields show. The first ids
  // come from the table's pool starting at 0.
  int a = index->getIndex(30, 1, 0, 5);
  int b = index->getIndex(1, 1, 1, 5);
  EXPECT_EQ(0, a);
  EXPECT_EQ(1, b);
  // Two records exist, but the colliding pair counts as one in size(). getIndex still tells them
  // apart by their stored fields.
  EXPECT_EQ(1, index->size());
  EXPECT_EQ(a, index->getIndex(30, 1, 0, 5));
  EXPECT_EQ(b, index->getIndex(1, 1, 1, 5));
  // Same key fields on another thread give a new record, id 2.
  int c = index->getIndex(30, 1, 0, 6);  // another thread
  EXPECT_EQ(2, c);
  J2EERecord* r = db.j2eeTable->findRecord(b);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(5, r->trn);
  EXPECT_EQ(1, r->frame);
  EXPECT_EQ(1, r->textSid);
  EXPECT_EQ(1, r->type);
  EXPECT_EQ(db.myCurrentStamp, r->stamp);
}

TEST(J2EEIndexTest, MergeFoldsDeadThreadsIntoThePseudoThread) {
  DB db(-1, -1);
  J2EEIndex* index = db.j2eeIndex;
  const int pseudo = 1;
  int a = index->getIndex(7, 1, 5, 10);
  int b = index->getIndex(7, 1, 5, 11);
  int alive = index->getIndex(7, 1, 5, 12);
  db.j2eeTable->getRecord(a)->count = 2;
  db.j2eeTable->getRecord(a)->time = 10;
  db.j2eeTable->getRecord(b)->count = 3;
  db.j2eeTable->getRecord(b)->time = 20;
  db.myCurrentStamp = 4;
  KSet<int> dead(8);
  dead.add(10);
  dead.add(11);
  // a and b share key fields on dead threads 10 and 11, so they fold into one pseudo-thread
  // record. Its count is 2+3=5 and its time 10+20=30, stamped 4. The dead rows get the negated
  // stamp -4 and zeroed fields.
  index->mergeJ2EEIndex(&dead, pseudo);
  int target = index->getIndex(7, 1, 5, pseudo);
  J2EERecord* t = db.j2eeTable->findRecord(target);
  EXPECT_EQ(5, t->count);
  EXPECT_EQ(30, t->time);
  EXPECT_EQ(4, t->stamp);
  for (int id : {a, b}) {
    J2EERecord* r = db.j2eeTable->findRecord(id);
    EXPECT_EQ(-4, r->stamp);
    EXPECT_EQ(0, r->trn + r->frame + r->textSid + r->type);
    EXPECT_EQ(0, r->time + r->count);
  }
  EXPECT_EQ(2, index->size());  // the live thread and the pseudo thread
  EXPECT_EQ(alive, index->getIndex(7, 1, 5, 12));
  // The freed ids are handed out again.
  int next = index->getIndex(8, 1, 5, 12);
  EXPECT_TRUE(next == a || next == b) << next;
}

TEST(J2EEIndexTest, ClearThread) {
  DB db(-1, -1);
  J2EEIndex* index = db.j2eeIndex;
  int a = index->getIndex(1, 1, 1, 3);
  index->getIndex(1, 1, 1, 4);
  // Thread 99 has no records, so nothing is removed.
  index->clearThread(99);
  EXPECT_EQ(2, index->size());
  db.myCurrentStamp = 2;
  index->clearThread(3);
  EXPECT_EQ(1, index->size());
  EXPECT_EQ(-2, db.j2eeTable->findRecord(a)->stamp);
  // The deleted row's id returns to the pool and is handed out next.
  EXPECT_EQ(a, db.j2eeTable->getIndexPool().peekNextIndex());
}

TEST(J2EEIndexTest, FillIndexFromTableSkipsEmptyRowsAndReservesAllIds) {
  DB db(-1, -1);
  for (int i = 0; i < 10; i++) {
    J2EERecord* r = db.j2eeTable->getRecord(i);
    r->stamp = 1;
    if (i == 3 || i == 7) {
      r->stamp = -1;  // deleted: key fields 0
      continue;
    }
    r->trn = 1;
    r->frame = i;
    r->textSid = 2;
    r->type = 1;
  }
  // Deleted rows 3 and 7 are skipped, which leaves 8. Every id below the capacity is treated as
  // used, so a new key receives the capacity itself as its id.
  db.j2eeIndex->fillIndexFromTable();
  EXPECT_EQ(8, db.j2eeIndex->size());
  EXPECT_EQ(4, db.j2eeIndex->getIndex(2, 1, 4, 1));
  const int capacity = db.j2eeTable->getCapacity();
  EXPECT_EQ(capacity, db.j2eeIndex->getIndex(2, 1, 100, 1));
}
