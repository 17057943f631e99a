// User tables: the description parser's result codes, the column layout with
// its predefined columns, row bytes, deletion, statistics and slot limits.

#include <gtest/gtest.h>

#include <string>

#include "database/DB.h"
#include "database/UserTable.h"
#include "foundation/Progress.h"
#include "tests/database/TestBytes.h"

namespace {
// Name, column count, then one name and type line per column; the three predefined columns come
// first, and the long uptime column makes the row seven ints.
const char* const kClassLoading =
    "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n2\nLoaded or Unloaded\n2\n";
}

// A successful parse returns the new table's id, which is 32 for the first user table; every other
// result is an error code.
TEST(UserTableTest, DescriptionParserResults) {
  struct Case {
    const char* description;
    int result;
  } cases[] = {
      {"", USER_TABLE_NO_LINE},
      {"\n\n\n", USER_TABLE_NO_LINE},
      {"T", USER_TABLE_NO_COUNT},
      {"T\n0\n", USER_TABLE_BAD_COUNT},
      {"T\nabc\nx\n0\n", USER_TABLE_BAD_COUNT},
      {"T\n-3\n", USER_TABLE_BAD_COUNT},
      {"T\n2\na\n0\n", USER_TABLE_NO_COLUMN_NAME},
      {"T\n1\na\n", USER_TABLE_NO_COLUMN_TYPE},
      {"T\n1\na\n4\n", USER_TABLE_BAD_COLUMN_TYPE},
      {"T\n1\na\n-1\n", USER_TABLE_BAD_COLUMN_TYPE},
      {"T\n1\na\n99999999999999999999\n", USER_TABLE_BAD_COLUMN_TYPE},
      {"T\n1\na\nxyz\n", 32},                 // no digits: type 0
      {"T\n  +1 columns\na\n 3x\n", 32},      // C-style numbers
      {"T\n1\nthread\n1\n", USER_TABLE_BAD_PREDEFINED},  // predefined with the wrong type
      {"T\n2\nframe\n0\nframe\n0\n", USER_TABLE_BAD_PREDEFINED},
      {kClassLoading, 32},
      {"\n\nClass Loading\n\n5\nuptime_ns\n\n1\nthread\n0\n\nframe\n0\nClass\n2\nLoaded or Unloaded\n2", 32},
  };
  // Each case gets a fresh database so that every successful case is the first user table and
  // returns 32.
  for (const Case& c : cases) {
    DB db(-1, -1);
    EXPECT_EQ(c.result, db.createUserTableByDescription(c.description)) << c.description;
    // A failed description takes no slot: the next id stays 32, and only success moves it to 33.
    EXPECT_EQ(c.result == 32 ? 33 : 32, db.myNextUserTableId) << c.description;
  }
}

TEST(UserTableTest, ClassLoadingLayout) {
  DB db(-1, -1);
  ASSERT_EQ(32, db.createUserTableByDescription(kClassLoading));
  UserTable* t = db.getUserTable(32);
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("Class Loading", t->getName());
  EXPECT_STREQ(kClassLoading, t->getDescription());
  EXPECT_EQ(7, t->getIntsInRecord());
  EXPECT_EQ(5, t->getColumnCount());
  // Int 0 of a row is the stamp and the long column fills ints 1 and 2, so the int columns start
  // at 3.
  int offsets[] = {1, 3, 4, 5, 6};
  int types[] = {1, 0, 0, 2, 2};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(offsets[i], t->getColumnOffset(i));
    EXPECT_EQ(types[i], t->getColumnType(i));
  }
  EXPECT_EQ(0, t->getUptimeNsColumn());
  EXPECT_EQ(1, t->getThreadColumn());
  EXPECT_EQ(2, t->getFrameColumn());
  EXPECT_EQ(-1, t->getUptimeNsEndColumn());
  EXPECT_EQ(-1, t->getSpentCpuNsColumn());
  EXPECT_EQ(-1, t->getThreadEndColumn());
  EXPECT_EQ(-1, t->getFrameEndColumn());
  // No row exists yet, so the minimum index is -1 and the pool starts at 0.
  EXPECT_EQ(1280, t->getCapacity());
  EXPECT_EQ(-1, t->getMinIndex());
  EXPECT_EQ(0, t->getIndexPool().nextIndex());
  // Rows come in chunks: row 300 sets the minimum to 256 and leaves chunk 0 unallocated.
  t->getRecord(300);
  EXPECT_EQ(256, t->getMinIndex());
  EXPECT_EQ(nullptr, t->getRecords().getChunk(0));
}

TEST(UserTableTest, RowBytesAreEveryIntStampFirst) {
  DB db(-1, -1);
  ASSERT_EQ(32, db.createUserTableByDescription(kClassLoading));
  UserTable* t = db.getUserTable(32);
  int* row = t->getRecord(4);
  t->setLongColumn(row, 0, 0x1122334455667788LL);
  t->setIntColumn(row, 1, 7);
  t->setIntColumn(row, 2, 8);
  t->setStringColumn(row, 3, 9);
  t->setStringColumn(row, 4, 10);
  // A created row keeps stamp 0 and is left out of the count and the rows.
  t->getRecord(5);  // created, never stamped: not written
  CaptureWriter unstamped;
  Progress progress(0);
  t->writeTable(unstamped, 0, 0, 0, &progress);
  EXPECT_EQ(Bytes().i32(0).b, unstamped.all());

  t->setRecordModificationStamp(4, 3);
  EXPECT_EQ(0x1122334455667788LL, t->getLongColumn(row, 0));
  CaptureWriter w;
  t->writeTable(w, 0, 0, 0, &progress);
  Bytes expected;
  // Count 1, id 4, stamp 3, then the row's ints in order, so the long column goes low half first,
  // 0x55667788 before 0x11223344.
  expected.i32(1).i32(4).i32(3).i32(0x55667788).i32(0x11223344).i32(7).i32(8).i32(9).i32(10);
  EXPECT_EQ(expected.b, w.all());
}

TEST(UserTableTest, DeleteRecordZeroesStampsAndReleasesOnce) {
  DB db(-1, -1);
  ASSERT_EQ(32, db.createUserTableByDescription("T\n1\na\n0\n"));
  UserTable* t = db.getUserTable(32);
  // Draw ids 0 to 5 so that 4 is in use when the row is deleted.
  for (int i = 0; i < 6; i++) ASSERT_EQ(i, t->getIndexPool().nextIndex());
  int* row = t->getRecord(4);
  row[0] = 2;
  t->setIntColumn(row, 0, 55);
  // Deleting stores the negated stamp, -9, and zeroes the columns; 9 exceeds the since-stamp 8, so
  // the deletion is written.
  t->deleteRecord(4, 9);
  EXPECT_EQ(-9, row[0]);
  EXPECT_EQ(0, t->getIntColumn(row, 0));
  CaptureWriter w;
  Progress progress(0);
  t->writeTable(w, 8, 0, 0, &progress);
  EXPECT_EQ(Bytes().i32(1).i32(4).i32(-9).i32(0).b, w.all());

  // Deleting it again, or deleting an absent row, releases nothing: the id
  // must not be handed out twice.
  t->deleteRecord(4, 10);
  EXPECT_EQ(-9, row[0]);
  t->deleteRecord(100, 10);
  // Only the first deletion returned id 4 to the pool; the next fresh id is 6.
  EXPECT_EQ(4, t->getIndexPool().nextIndex());
  EXPECT_EQ(6, t->getIndexPool().nextIndex());
}

TEST(UserTableTest, StatisticsShortenLongNamesAndCountPositiveStamps) {
  DB db(-1, -1);
  std::string name(60, 'n');
  ASSERT_EQ(32, db.createUserTableByDescription((name + "\n1\na\n0\n").c_str()));
  UserTable* t = db.getUserTable(32);
  // Stamps 4, -4 and 0: only the positive one counts, giving records=1 of capacity 1280.
  t->getRecord(1)[0] = 4;
  t->getRecord(2)[0] = -4;
  t->getRecord(3);
  int64_t total = 0;
  KString line = t->getStatistics(&total);
  // The 60-character name is cut to 50 characters followed by "...".
  std::string expected = std::string(50, 'n') + "... records=      1/   1280 allocated=   0.0 M";
  EXPECT_EQ(expected, line.c_str());
  EXPECT_EQ((long)sizeof(void*) * 5 + 1024 * 2, total);
}

TEST(UserTableTest, SlotsRunOutAfter96Tables) {
  DB db(-1, -1);
  // Ids 32 to 127 give 96 user slots; the 97th description gets USER_TABLE_NO_SLOT.
  for (int i = 0; i < 96; i++) ASSERT_EQ(32 + i, db.createUserTableByDescription("T\n1\na\n0\n"));
  EXPECT_EQ(USER_TABLE_NO_SLOT, db.createUserTableByDescription("T\n1\na\n0\n"));
  // Ids below 32, 128 and beyond, and negative ids all answer nullptr.
  EXPECT_EQ(nullptr, db.getUserTable(5));
  EXPECT_EQ(nullptr, db.getUserTable(128));
  EXPECT_EQ(nullptr, db.getUserTable(-1));
}

TEST(UserTableTest, ClearTableKeepsColumnsAndCapacity) {
  DB db(-1, -1);
  ASSERT_EQ(32, db.createUserTableByDescription("T\n1\na\n0\n"));
  UserTable* t = db.getUserTable(32);
  t->getIndexPool().nextIndex();
  // Stamping row 2000 allocates its chunk, so clearing has rows to drop.
  t->setRecordModificationStamp(2000, 1);
  int capacity = t->getCapacity();
  // Clearing drops rows, stamps and drawn ids but keeps the columns and the capacity.
  t->clearTable();
  EXPECT_EQ(capacity, t->getCapacity());
  EXPECT_EQ(-1, t->getMinIndex());
  EXPECT_EQ(0, t->getRecordModificationStamp(2000));
  EXPECT_EQ(0, t->getIndexPool().nextIndex());
  // An index far past the capacity reads as stamp 0 instead of asserting, and a negative index is
  // refused with false.
  EXPECT_EQ(0, t->getRecordModificationStamp(1 << 30));
  EXPECT_EQ(capacity, t->getCapacity());
  EXPECT_FALSE(t->setRecordModificationStamp(-1, 1));
}
