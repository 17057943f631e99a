/*
 * Tests how database tables are framed and written: the full snapshot section, incremental
 * streams, checks on stream requests, file-name extraction, snapshot notes, and a file round trip
 * through the Python reader. tableRuns walks written bytes by framing alone. Each table is an
 * optional tag byte, an id, a row count, and then rows of a 4-byte row id plus a known row size.
 * An id of -1 ends the walk. Each fixture test gets a fresh DB from SetUp, which TearDown deletes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/SnapshotCapture.h"
#include "snapshot/SnapshotDriver.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotHeader.h"
#include "snapshot/SnapshotNotes.h"
#include "snapshot/TableStream.h"
#include "snapshot/TableWriting.h"
#include "tests/support/MemoryWriter.h"

namespace {

// Walks a table section or stream written by writeTables, using only the
// framing: every table here is chosen so that its row size is known.
struct TableRun {
  int id;
  int count;
};

// Row sizes after the row id, in bytes, of the tables these tests write.
int rowBytes(int id) {
  switch (id) {
    case PROPERTIES_TABLE_ID: return 12;
    case TABLEGENERATION_TABLE_ID: return 4;
    case SNAPSHOT_TABLE_ID: return 16;
    case GENERATION_TABLE_ID: return 20;
    default: return -1;
  }
}

// Worked size: a tagged properties table with 2 rows takes 1 + 8 + 2 * (4 + 12) = 41 bytes;
// untagged, 40.
std::vector<TableRun> tableRuns(const MemoryWriter& w, bool withTags, size_t* op_end) {
  std::vector<TableRun> runs;
  size_t p = 0;
  while (p < w.bytes.size()) {
    if (withTags) {
      EXPECT_EQ(w.bytes[p], 0x2A);
      p++;
    }
    int id = w.intAt(p);
    // The -1 end marker's 4 bytes are counted, so op_end lands just past it; the first fixture
    // test requires that to be the end of the buffer.
    if (id == -1) {
      p += 4;
      break;
    }
    int count = w.intAt(p + 4);
    runs.push_back({id, count});
    p += 8;
    if (count > 0) {
      // Empty tables only, unless the table's row size is known.
      EXPECT_GT(rowBytes(id), 0) << "table " << id;
      // Casting to size_t before multiplying keeps a large count from overflowing int arithmetic.
      p += (size_t)count * (4 + rowBytes(id));
    }
  }
  if (op_end != nullptr) *op_end = p;
  return runs;
}

class TableWritingTest : public ::testing::Test {
 protected:
  void SetUp() override { db = new DB(-1, -1); }
  void TearDown() override { delete db; }
  DB* db;
};

}  // namespace

TEST_F(TableWritingTest, SnapshotSectionHoldsEveryBuiltInTableButTheAllocatorThenUserTables) {
  // User tables take ids from 32 upward in creation order.
  ASSERT_EQ(db->createUserTableByDescription("Probe A\n1\nvalue\n0\n"), 32);
  ASSERT_EQ(db->createUserTableByDescription("Probe B\n1\nvalue\n0\n"), 33);
  MemoryWriter writer;
  Progress progress(0);
  writeAllTables(nullptr, db, writer, 10, 90, &progress, nullptr);
  writer.flush();
  size_t end = 0;
  std::vector<TableRun> runs = tableRuns(writer, true, &end);
  std::vector<int> ids;
  for (const TableRun& r : runs) ids.push_back(r.id);
  // Built-in ids come first in ascending order without 12, then user tables.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 32, 33}));
  EXPECT_EQ(end, writer.bytes.size());
}

TEST_F(TableWritingTest, StreamSendsOnlyRowsNewerThanTheReadersStamp) {
  db->setProperty("a", 1);
  db->setProperty("b", 2);
  // All-zero stamps mean the reader holds nothing, so every row is sent. The table-generation
  // table comes before properties, whatever their ids.
  int since[19] = {};
  TableSet set((1 << PROPERTIES_TABLE_ID) | (1 << TABLEGENERATION_TABLE_ID), 19);
  Progress progress(0);

  MemoryWriter first;
  writeTables(nullptr, db, first, set, 0, 0, &progress, since, false, nullptr);
  // Appends the end marker that tableRuns stops at.
  first.writeInt(-1);
  first.flush();
  std::vector<TableRun> runs = tableRuns(first, false, nullptr);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].id, TABLEGENERATION_TABLE_ID);
  EXPECT_EQ(runs[0].count, 0);
  EXPECT_EQ(runs[1].id, PROPERTIES_TABLE_ID);
  EXPECT_EQ(runs[1].count, 2);

  // The reader now holds stamp 1; one change later, only that row comes.
  for (int& s : since) s = db->myCurrentStamp;
  db->myCurrentStamp++;
  db->setProperty("b", 3);
  MemoryWriter second;
  writeTables(nullptr, db, second, set, 0, 0, &progress, since, false, nullptr);
  second.writeInt(-1);
  second.flush();
  runs = tableRuns(second, false, nullptr);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].count, 1);
  EXPECT_EQ(second.intAt(second.bytes.size() - 4), -1);
}

TEST_F(TableWritingTest, EmptySetWritesNothing) {
  MemoryWriter writer;
  Progress progress(0);
  // With no table selected, no bytes are written and progress is never advanced from 0.
  writeTables(nullptr, db, writer, TableSet(0, 19), 10, 90, &progress, nullptr, true, nullptr);
  writer.flush();
  EXPECT_TRUE(writer.bytes.empty());
  EXPECT_EQ(progress.getLastPercent(), 0);
}

TEST(TableStreamRequest, RequestsFromJavaAreCheckedBeforeAnythingIsRead) {
  struct Case {
    const char* name;
    int mask;
    int bound;
    int stamps;
    bool accepted;
  } cases[] = {
      {"all built-in tables", 0x7efff, 19, 19, true},
      {"all tables", 0x7efff, 128, 128, true},
      {"bound above 128", 0x7efff, 129, 200, false},
      {"negative bound", 0, -1, 19, false},
      {"array shorter than the bound", 0, 128, 127, false},
      {"built-in id beyond a small bound", 1 << 18, 5, 5, false},
      {"built-in id within the array", 1 << 18, 5, 19, true},
      {"empty set, empty array", 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkTableStreamRequest(c.mask, c.bound, c.stamps) == nullptr, c.accepted) << c.name;
  }
}

TEST(SnapshotFileName, TextAfterTheLastSlashOrBackslash) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\snapshots\\app.snapshot", "app.snapshot"},
      {"/tmp/x/app.snapshot", "app.snapshot"},
      {"/tmp\\mixed/a\\b.snapshot", "b.snapshot"},
      {"plain.snapshot", "plain.snapshot"},
      {"dir/", ""},
  };
  // A trailing separator yields an empty name, and a path without separators comes back whole.
  for (const Case& c : cases) {
    EXPECT_STREQ(snapshotFileName(KString(c.path)).c_str(), c.name) << c.path;
  }
}

// A front-end database written as a file, then read back by the Python
// reader: the writer and the reader agree on the format.
TEST_F(TableWritingTest, FrontEndSnapshotIsReadBackByTheReader) {
  ASSERT_EQ(db->createUserTableByDescription("Class Loading\n2\nuptime_ns\n1\nClass\n2\n"), 32);
  db->setProperty("reader.check", 42);
  db->mySessionName = KString("front end");
  db->myCreated = 1234567;
  // Using the process id in the name keeps concurrent test runs from sharing a file.
  std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cvp_reader_test_" +
                     std::to_string(getpid()) + ".snapshot";
  SnapshotFile file;
  ASSERT_TRUE(file.create(path.c_str()));
  {
    SnapshotWriter writer(file.getFileDescriptor());
    writeSnapshot(nullptr, db, nullptr, writer, 0, KString("x.snapshot"), 0x1, nullptr);
    writer.flush();
    EXPECT_EQ(writer.getError(), nullptr);
    EXPECT_TRUE(file.commit(writer.getError()).empty());
  }
  std::string out = path + ".txt";
  // The check needs python3 on the path and the CVP_SOURCE_DIR build definition; the reader's one
  // line of output is compared as text.
  std::string command = std::string("python3 -c \"import sys; sys.path.insert(0, '") + CVP_SOURCE_DIR +
                        "/tools/snapshot_reader'); import cvpsnapshot as c; s = c.read_snapshot('" + path +
                        "'); print(s.session, s.db_time, hex(s.flags), s.table_order[-1], "
                        "s.user_tables[32].name, [s.string(r['nameSid']) for r in s.table('properties').values()])\" > " +
                        out;
  ASSERT_EQ(system(command.c_str()), 0);
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  // A front-end database never gets a heap dump: flag 1 stays as given.
  EXPECT_EQ(line, "front end 1234567 0x201 32 Class Loading ['reader.check']");
  unlink(path.c_str());
  unlink(out.c_str());
}

TEST(SnapshotNotes, NotesShareTheirTextAndAreFoundByIt) {
  // The notes functions work through the global ourDB, so the test installs a fresh one and clears
  // it afterwards.
  ourDB = new DB(-1, -1);
  addSnapshotInfo("a.snapshot", 1);
  addSnapshotInfo("a.snapshot", 2);
  EXPECT_TRUE(findSnapshot(KString("a.snapshot")));
  // Lookup matches the whole text, not a prefix.
  EXPECT_FALSE(findSnapshot(KString("a.snap")));
  const SnapshotRecord* first = ourDB->snapshotTable->findRecord(0);
  const SnapshotRecord* second = ourDB->snapshotTable->findRecord(1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Two notes with equal text share one string id, while each record keeps its own value.
  EXPECT_EQ(first->textSid, second->textSid);
  EXPECT_EQ(second->value, 2);
  delete ourDB;
  ourDB = nullptr;
}
