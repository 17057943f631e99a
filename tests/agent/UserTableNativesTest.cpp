// The Callback user-table natives on the agent database, called as the
// class-loading table calls them (no JNI environment): row creation and its
// limits, closes with a minimum duration, the "no row" id and the refusal
// of arguments that no creation can have handed out.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/CallbackNatives.h"
#include "database/UserTable.h"
#include "engines/TelemetryHelper.h"
#include "tests/support/EngineTestSupport.h"

namespace {

// The fixture's wrappers call the natives with null for the JNI environment and the class, against
// one user table that SetUp creates, so the row ids each test checks follow its own order of
// creations and closes. kNoRow, the largest jint, is what create answers when it refuses a row;
// the getters and close also accept it as the "no row" id.
constexpr jint kNoRow = 0x7fffffff;

class UserTableNativesTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The description gives a name, a column count, then each column's name and a type code; going
    // by how the tests read them, columns 0 to 2 are longs, 3 is an int and 4 is a foreign key.
    myTable = ourDB->createUserTableByDescription(
        "Timed\n5\nuptime_ns\n1\nuptime_ns.end\n1\nspent_cpu_ns\n1\nvalue\n0\nlink\n3\n");
    ASSERT_GE(myTable, DB::kFirstUserTableId);
  }

  // A threshold of -1 and a minimum duration of 0 are the plain row; only the frequent-sampling
  // test passes threshold 0.
  jint create(jint table, jint threshold = -1, jint minDurationMs = 0) {
    return Java_com_corvane_runtime_Callback_createUserTableRow(nullptr, nullptr, table, threshold, minDurationMs);
  }
  bool close(jint row, jint minDurationMs = 0) {
    return Java_com_corvane_runtime_Callback_closeUserTableRow(nullptr, nullptr, myTable, row, minDurationMs);
  }
  // A negative stamp marks a row that is written as deleted.
  int stamp(jint row) { return ourDB->getTable(myTable)->getRecordModificationStamp(row); }
  jint getInt(jint table, jint row, jint column) {
    return Java_com_corvane_runtime_Callback_getUserTableIntColumn(nullptr, nullptr, table, row, column);
  }
  void setInt(jint row, jint column, jint value) {
    Java_com_corvane_runtime_Callback_setUserTableIntColumn(nullptr, nullptr, myTable, row, column, value);
  }
  jlong getLong(jint row, jint column) {
    return Java_com_corvane_runtime_Callback_getUserTableLongColumn(nullptr, nullptr, myTable, row, column);
  }
  static void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  jint myTable = 0;
};

TEST_F(UserTableNativesTest, ProbeTableLengthLimitRefusesRowsUntilOneIsDeleted) {
  // With a limit of 3, ids 0, 1 and 2 are handed out, and the fourth and fifth creations get
  // kNoRow.
  ourDB->myProbeTableLengthLimit = 3;
  EXPECT_EQ(create(myTable), 0);
  EXPECT_EQ(create(myTable), 1);
  EXPECT_EQ(create(myTable, -1, 1000), 2);
  EXPECT_EQ(create(myTable), kNoRow);
  EXPECT_EQ(create(myTable), kNoRow);
  EXPECT_FALSE(close(2, 1000)) << "closed before its minimum duration: deleted";
  EXPECT_EQ(create(myTable), 2) << "the deleted row's id is handed out first";

  // A limit of -1 lifts it, so the next 600 creations get the consecutive ids 3 to 602.
  ourDB->myProbeTableLengthLimit = -1;
  for (int i = 0; i < 600; i++) ASSERT_EQ(create(myTable), 3 + i);
  EXPECT_EQ(create(DB::kFirstUserTableId + 1), -1) << "no such table";
}

TEST_F(UserTableNativesTest, MinimumDurationHidesTheRowUntilACloseKeepsOrDeletesIt) {
  const jint shortRow = create(myTable, -1, 1000);
  const jint longRow = create(myTable, -1, 5);
  EXPECT_LT(stamp(shortRow), 0) << "written as deleted until closed";
  EXPECT_FALSE(close(shortRow, 1000));
  sleepMs(10);
  EXPECT_TRUE(close(longRow, 5));
  EXPECT_GT(stamp(longRow), 0);
  // Columns 0 and 1 are uptime_ns and uptime_ns.end, so a 5 ms minimum means at least 5,000,000 ns
  // between them; the 10 ms sleep makes sure that much time has passed.
  EXPECT_GE(getLong(longRow, 1) - getLong(longRow, 0), 5000000);
  EXPECT_GE(getLong(longRow, 2), 0) << "spent CPU";

  const jint anyRow = create(myTable);
  EXPECT_TRUE(close(anyRow, 0)) << "minimum 0 never deletes";
}

// The thread's CPU clock answers -1 when it cannot be read; a row whose
// reading at creation failed is charged nothing, not the thread's whole CPU
// time.
TEST_F(UserTableNativesTest, AFailedCPUReadingAtCreationChargesNothing) {
  const jint row = create(myTable);
  // Writing -1 into spent_cpu_ns leaves the row in the state that a failed reading at creation
  // leaves, and the close must turn it into 0.
  Java_com_corvane_runtime_Callback_setUserTableLongColumn(nullptr, nullptr, myTable, row, 2, -1);
  ASSERT_EQ(getLong(row, 2), -1);
  EXPECT_TRUE(close(row));
  EXPECT_EQ(getLong(row, 2), 0);
}

TEST_F(UserTableNativesTest, RowDeletedByACloseStaysDeletedWithItsIdFree) {
  const jint row = create(myTable, -1, 1000);
  ASSERT_FALSE(close(row, 1000));
  const int deletedStamp = stamp(row);
  ASSERT_LT(deletedStamp, 0);

  EXPECT_FALSE(close(row, 0)) << "a second close does not revive it";
  setInt(row, 3, 42);
  EXPECT_EQ(stamp(row), deletedStamp) << "nor does a setter";
  EXPECT_EQ(getInt(myTable, row, 3), 0);
  EXPECT_EQ(create(myTable), row) << "its id is still the pool's to hand out, once";
  EXPECT_NE(create(myTable), row);
}

TEST_F(UserTableNativesTest, ColumnsOfNoRowUnknownTablesAndRefusedArguments) {
  const jint row = create(myTable);
  setInt(row, 3, 42);
  EXPECT_EQ(getInt(myTable, row, 3), 42);
  Java_com_corvane_runtime_Callback_setUserTableForeignKeyColumn(nullptr, nullptr, myTable, row, 4, 17);
  EXPECT_EQ(Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn(nullptr, nullptr, myTable, row, 4), 17);

  EXPECT_EQ(getInt(myTable, kNoRow, 3), 0);
  EXPECT_EQ(Java_com_corvane_runtime_Callback_getUserTableForeignKeyColumn(nullptr, nullptr, myTable, kNoRow, 4),
            kNoRow);
  EXPECT_EQ(getLong(kNoRow, 0), 0);
  EXPECT_FALSE(close(kNoRow));
  EXPECT_EQ(getInt(31, row, 3), -1) << "a built-in table id";

  UserTable* table = ourDB->getUserTable(myTable);
  const int capacity = table->getCapacity();
  struct Refused {
    const char* what;
    jint row;
    jint column;
  } refused[] = {{"negative row", -5, 3},
                 {"row beyond any chunk", 2000000000, 3},
                 {"column of another type", row, 0},
                 {"column out of range", row, 9}};
  // Every refused row or column reads -1, and the setter must neither write nor grow anything.
  // Close is tried only on the refused row ids, since the column cases use a real row.
  for (const Refused& r : refused) {
    EXPECT_EQ(getInt(myTable, r.row, r.column), -1) << r.what;
    setInt(r.row, r.column, 1);
    if (r.row != row) {
      EXPECT_FALSE(close(r.row)) << r.what;
    }
  }
  // A setter given a row id far beyond any chunk must not make the table allocate room for it.
  EXPECT_EQ(table->getCapacity(), capacity) << "no chunk array grown for a refused id";
}

TEST_F(UserTableNativesTest, RowsWithAThresholdDriveFrequentSampling) {
  const jint row = create(myTable, 0, 0);
  // A row created with threshold 0 turns frequent sampling on, and closing it turns it off again.
  EXPECT_TRUE(isFrequentSampling());
  close(row);
  EXPECT_FALSE(isFrequentSampling());
}

}  // namespace
