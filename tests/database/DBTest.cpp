// The database object: a fresh database, properties, statistics and the
// start-up initialisation of the agent's database.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ThreadFrameIndex.h"
#include "engines/ThreadInfo.h"

TEST(DBTest, FreshDatabase) {
  DB db(100, 200);
  EXPECT_EQ(1, db.myCurrentStamp);
  EXPECT_EQ(32, db.myNextUserTableId);
  EXPECT_STREQ("", db.mySessionName.c_str());
  const char* names[] = {"string", "thread", "method", "threadframe", "j2ee", "monitor", "cpuprofiling",
                         "instancecounts", "frame", "tablegeneration", "snapshot", "allocinfo", "allocator",
                         "generation", "properties", "tele", "threadstate", "exception", "tele_ext"};
  const int firstIds[] = {1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0};
  for (int id = 0; id < 19; id++) {
    AbstractTable* t = db.getTable(id);
    ASSERT_NE(nullptr, t) << id;
    EXPECT_EQ(firstIds[id], t->getIndexPool().peekNextIndex()) << names[id];
    EXPECT_EQ(id == METHOD_TABLE_ID ? 10486016 : 1280, t->getCapacity()) << names[id];
    EXPECT_EQ(-1, t->getMinIndex()) << names[id];
  }
  EXPECT_STREQ("threadframe", db.threadFrameTable->getName());
  EXPECT_EQ(db.getTable(3), db.threadFrameTable);
  for (int id = 19; id < 128; id++) EXPECT_EQ(nullptr, db.getTable(id)) << id;
}

TEST(DBTest, SetPropertyCreatesThenReusesItsRow) {
  DB db(-1, -1);
  int sid = db.setProperty("a", 5);
  EXPECT_EQ(db.stringPool->getDBIndex("a", false), sid);
  EXPECT_EQ(0, db.findPropertyRecordIndex(sid));
  db.myCurrentStamp = 3;
  EXPECT_EQ(sid, db.setProperty("a", 6));
  PropertyRecord* r = db.propertiesTable->findRecord(0);
  EXPECT_EQ(6, r->value);
  EXPECT_EQ(3, r->stamp);
  db.setProperty("b", 1);
  EXPECT_EQ(1, db.findPropertyRecordIndex(db.stringPool->getDBIndex("b", false)));
  EXPECT_EQ(-1, db.findPropertyRecordIndex(0));
  EXPECT_EQ(-1, db.findPropertyRecordIndex(12345));
}

TEST(DBTest, MegaBytesString) {
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "   0.0"}, {1048576, "   1.0"}, {40961 * 8, "   0.3"}, {1073741824LL, "1024.0"},
               {1073741824LL * 20, "20480.0"}};
  for (const Case& c : cases) EXPECT_STREQ(c.text, getMegaBytesString(c.bytes).c_str()) << c.bytes;
}

TEST(DBTest, StatisticsReport) {
  DB db(7, 8);
  db.stringPool->getDBIndex("12345", true);
  std::string text = db.getStatistics().c_str();
  // No method chunk yet: what is allocated is the chunk array, a pointer for
  // each of the 40961 chunks of 256 (0.3 M on 64-bit builds, 0.2 M on x86).
  const std::string chunkArray = getMegaBytesString(40961 * (int64_t)sizeof(void*)).c_str();
  EXPECT_NE(std::string::npos,
            text.find("              method records=      0/10486016 allocated=" + chunkArray + " M\n"));
  EXPECT_NE(std::string::npos, text.find("              string records=      1/   1280 allocated=   0.0 M\n"));
  size_t lines = 0;
  for (size_t at = text.find("records="); at != std::string::npos; at = text.find("records=", at + 1)) lines++;
  EXPECT_EQ(19u, lines);
  EXPECT_NE(std::string::npos, text.find("M\n\ntelemetryLimit=7\n\nprobeTableLengthLimit=8\n\nString bodies: "));
  EXPECT_NE(std::string::npos, text.find("TFI: "));
  size_t total = text.find("\nTotal size: ");
  ASSERT_NE(std::string::npos, total);
  EXPECT_EQ(text.size(), text.find(" M\n", total) + 3);
}

TEST(DBTest, TableIdsOutsideTheSlotsHaveNoTable) {
  DB db(-1, -1);
  EXPECT_EQ(nullptr, db.getTable(-1));
  EXPECT_EQ(nullptr, db.getTable(128));
  EXPECT_EQ(nullptr, db.getTable(0x7fffffff));
}

// The agent's database: pseudo threads and the six reserved property rows,
// which stay absent (stamp 0) but keep their names through collections.
TEST(DBTest, CreateAndInitializeDB) {
  ASSERT_EQ(nullptr, ourDB);
  DB::createAndInitializeDB(-1, -1, "", createPseudoThreads);
  DB* db = ourDB;
  ASSERT_NE(nullptr, db);
  EXPECT_NE(nullptr, db->threadTable->findRecord(1));  // "<Oldest dead threads>"
  EXPECT_NE(nullptr, db->threadTable->findRecord(2));  // "VM Start"
  for (int row = 0; row < 6; row++) {
    PropertyRecord* r = db->propertiesTable->getRecord(row);
    EXPECT_EQ(0, r->stamp);
    EXPECT_STREQ(DB::kReservedPropertyNames[row], db->stringTable->getRecord(r->nameSid)->body);
  }
  int64_t total = 0;
  EXPECT_NE(nullptr, strstr(db->propertiesTable->getStatistics(&total).c_str(), "records=      0/"));

  db->myCurrentStamp = 2;
  db->stringPool->collectGarbageStrings();
  db->stringPool->getDBIndex("reuses a freed id, never a reserved name's", true);
  for (int row = 0; row < 6; row++) {
    int sid = db->propertiesTable->getRecord(row)->nameSid;
    EXPECT_STREQ(DB::kReservedPropertyNames[row], db->stringTable->getRecord(sid)->body) << row;
  }
  EXPECT_EQ(db->stringPool->getDBIndex("telec.peak.thread.count", false), db->setProperty("telec.peak.thread.count", 9));
  EXPECT_EQ(9, db->propertiesTable->findRecord(3)->value);
  db->setProperty("new", 1);
  EXPECT_EQ(6, db->findPropertyRecordIndex(db->stringPool->getDBIndex("new", false)));
}

// A "threadframe" row at a large id (a file names it) makes the rebuild
// visit the whole capacity, but it must not allocate the empty chunks below
// that row.
TEST(DBTest, ThreadFrameIndexRebuildCreatesNoChunks) {
  DB db(-1, -1);
  const int far = 40 * 1000 * 1000;
  ThreadFrameRecord* row = db.threadFrameTable->getRecord(far);
  row->indexForTFI = 3;
  row->frame = 7;
  db.threadFrameTable->getRecord(5)->indexForTFI = 2;
  db.threadFrameTable->getRecord(5)->frame = 9;
  int64_t before = db.threadFrameTable->getRecords().getAllocatedBytes();
  EXPECT_EQ(0, db.threadFrameIndex->fillIndexFromTable());
  EXPECT_EQ(before, db.threadFrameTable->getRecords().getAllocatedBytes());
  EXPECT_EQ(far, db.threadFrameIndex->getTFI(3, 7, false));
  EXPECT_EQ(5, db.threadFrameIndex->getTFI(2, 9, false));
  // New TFIs follow the last row in use, not the capacity.
  EXPECT_EQ(far + 1, db.threadFrameTable->getIndexPool().peekNextIndex());
}
