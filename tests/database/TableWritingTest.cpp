// Table writing: the byte stream of writeTable (count, rows in id order,
// since-stamp filter, deletions), one golden row per record type, progress
// values, and the field ids checked against the serialised layout.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "database/DB.h"
#include "database/FieldRetriever.h"
#include "database/UserTable.h"
#include "foundation/Progress.h"
#include "tests/database/TestBytes.h"

namespace {

std::vector<unsigned char> writeTable(AbstractTable* table, int sinceStamp = 0) {
  CaptureWriter w;
  Progress progress(0);
  table->writeTable(w, sinceStamp, 0, 0, &progress);
  return w.all();
}

}  // namespace

TEST(TableWritingTest, EmptyTableWritesCountZero) {
  DB db(-1, -1);
  EXPECT_EQ(Bytes().i32(0).b, writeTable(db.methodTable));
  db.methodTable->getRecord(40000000);  // an allocated chunk of absent rows
  EXPECT_EQ(Bytes().i32(0).b, writeTable(db.methodTable));
}

TEST(TableWritingTest, SinceStampSelectsNewerRowsAndDeletionsInIdOrder) {
  DB db(-1, -1);
  auto* t = db.propertiesTable;
  struct Row {
    int id, stamp, name, value;
  } rows[] = {{700, 3, 11, 12}, {2, -5, 21, 22}, {3, 2, 31, 32}, {4, 0, 41, 42}, {5, 1, 51, 52}};
  for (const Row& r : rows) {
    PropertyRecord* p = t->getRecord(r.id);
    p->stamp = r.stamp;
    p->nameSid = r.name;
    p->value = r.value;
  }
  Bytes expected;
  expected.i32(2);
  expected.i32(2).i32(-5).i32(21).i32(22);
  expected.i32(700).i32(3).i32(11).i32(12);
  EXPECT_EQ(expected.b, writeTable(t, 2));

  Bytes all;
  all.i32(4);
  all.i32(2).i32(-5).i32(21).i32(22);
  all.i32(3).i32(2).i32(31).i32(32);
  all.i32(5).i32(1).i32(51).i32(52);
  all.i32(700).i32(3).i32(11).i32(12);
  EXPECT_EQ(all.b, writeTable(t, 0));
  EXPECT_EQ(Bytes().i32(0).b, writeTable(t, 5));
}

// One row of every serialised record type, with distinct values in every
// field, against bytes built field by field.
TEST(TableWritingTest, GoldenRowOfEveryRecordType) {
  DB db(-1, -1);
  const int id = 300, stamp = 7;
  struct Case {
    int tableId;
    Bytes fields;
  };
  std::vector<Case> cases;
  auto fill = [&](auto* table, auto setter, Bytes fields, int tableId) {
    auto* r = table->getRecord(id);
    setter(*r);
    r->stamp = stamp;
    cases.push_back({tableId, fields});
  };
  char text[] = "h\xc3\xa9llo";
  fill(db.stringTable, [&](StringRecord& r) { r.body = text; }, Bytes().str(text), STRING_TABLE_ID);
  fill(db.threadTable, [](ThreadRecord& r) { r.nameSid = 1; r.groupSid = 2; r.indexForTFI = 3; r.trn = 4; r.nativeId = 0x1122334455667788LL; },
       Bytes().i32(1).i32(2).i32(3).i32(4).i64(0x1122334455667788LL), THREAD_TABLE_ID);
  fill(db.methodTable, [](MethodRecord& r) { r.nameSid = 5; r.signatureSid = 6; r.classSid = 7; r.flags = 0x80; },
       Bytes().i32(5).i32(6).i32(7).i32(0x80), METHOD_TABLE_ID);
  fill(db.threadFrameTable, [](ThreadFrameRecord& r) { r.indexForTFI = 8; r.frame = 9; }, Bytes().i32(8).i32(9),
       THREADFRAME_TABLE_ID);
  fill(db.j2eeTable, [](J2EERecord& r) { r.trn = 1; r.frame = 2; r.textSid = 3; r.type = 4; r.time = -5; r.count = 6; },
       Bytes().i32(1).i32(2).i32(3).i32(4).i64(-5).i64(6), J2EE_TABLE_ID);
  fill(db.monitorTable, [](MonitorRecord& r) { r.trn = 1; r.frame = 2; r.ownerTrn = 3; r.classSid = 4; r.time = 5; r.count = 6; },
       Bytes().i32(1).i32(2).i32(3).i32(4).i64(5).i64(6), MONITOR_TABLE_ID);
  fill(db.cpuProfilingTable, [](CPUProfilingRecord& r) { r.time = 1LL << 40; r.count = 3; },
       Bytes().i64(1LL << 40).i64(3), CPUPROFILING_TABLE_ID);
  fill(db.instanceCountsTable, [](InstanceCountsRecord& r) { r.classSid = 1; r.count = 2; r.bytes = 3; },
       Bytes().i32(1).i32(2).i64(3), INSTANCECOUNTS_TABLE_ID);
  fill(db.frameTable, [](FrameRecord& r) { r.parent = 1; r.method = 2; r.firstChild = 3; },
       Bytes().i32(1).i32(2).i32(3).i32(-1), FRAME_TABLE_ID);
  fill(db.tableGenerationTable, [](TableGenerationRecord&) {}, Bytes(), TABLEGENERATION_TABLE_ID);
  fill(db.snapshotTable, [](SnapshotRecord& r) { r.textSid = 1; r.value = -2; }, Bytes().i32(1).i64(-2),
       SNAPSHOT_TABLE_ID);
  fill(db.allocInfoTable, [](AllocInfoRecord& r) { r.count = 1; r.bytes = 2; }, Bytes().i64(1).i64(2),
       ALLOCINFO_TABLE_ID);
  fill(db.generationTable, [](GenerationRecord& r) { r.generation = 1; r.descriptionSid = 2; r.uptimeMs = 3; },
       Bytes().i32(1).i32(2).i64(3), GENERATION_TABLE_ID);
  fill(db.propertiesTable, [](PropertyRecord& r) { r.nameSid = 1; r.value = 2; }, Bytes().i32(1).i32(2),
       PROPERTIES_TABLE_ID);
  Bytes tele;
  for (int i = 1; i <= 17; i++) tele.i32(i * 100);
  fill(db.telemetryTable, [](TelemetryRecord& r) { for (int i = 0; i < 17; i++) r.columns[i] = (i + 1) * 100; },
       tele, TELE_TABLE_ID);
  fill(db.threadStateTable, [](ThreadStateRecord& r) { r.trn = 1; r.frame = 2; r.state = 3; r.cpuTimeNs = 4; },
       Bytes().i32(1).i32(2).i32(3).i64(4), THREADSTATE_TABLE_ID);
  fill(db.exceptionTable, [](ExceptionRecord& r) { r.trn = 1; r.throwFrame = 2; r.catchFrame = 3; r.classSid = 4; r.count = 5; },
       Bytes().i32(1).i32(2).i32(3).i32(4).i64(5), EXCEPTION_TABLE_ID);
  fill(db.telemetryExtTable, [](TelemetryExtRecord& r) { r.keySid = 1; r.value = 2; }, Bytes().i32(1).i32(2),
       TELE_EXT_TABLE_ID);

  for (const Case& c : cases) {
    Bytes expected;
    expected.i32(1).i32(id).i32(stamp);
    expected.b.insert(expected.b.end(), c.fields.b.begin(), c.fields.b.end());
    EXPECT_EQ(expected.b, writeTable(db.getTable(c.tableId))) << "table " << c.tableId;
  }
  // A telemetry row is its id, its stamp and exactly 17 ints.
  EXPECT_EQ(4u + 4u + 4u + 68u, writeTable(db.telemetryTable).size());
  db.stringTable->getRecord(id)->body = nullptr;  // not the pool's: do not free
}

// The object enumerator's table has no serialised form: choosing it writes
// an empty table instead of rows a reader cannot frame.
TEST(TableWritingTest, AllocatorTableWritesAsEmpty) {
  DB db(-1, -1);
  AllocatorRecord* r = db.allocatorTable->getRecord(1);
  r->trn = 3;
  r->stamp = 1;
  EXPECT_EQ(Bytes().i32(0).b, writeTable(db.allocatorTable));
}

TEST(TableWritingTest, ProgressValuesFollowWrittenRows) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  DB db(-1, -1);
  for (int i = 0; i < 4; i++) db.frameTable->getRecord(10 + i)->stamp = 1;
  CaptureWriter w;
  Progress progress(fds[0]);
  db.frameTable->writeTable(w, 0, 10, 20, &progress);
  EXPECT_EQ(17, progress.getLastPercent());
  // 10, 12, 15, 17: one 16-byte big-endian record each.
  unsigned char got[64];
  ASSERT_EQ(64, read(fds[1], got, sizeof(got)));
  int values[] = {10, 12, 15, 17};
  for (int k = 0; k < 4; k++) {
    unsigned char record[Progress::kRecordSize];
    Progress::encodeRecord(values[k], record);
    EXPECT_EQ(0, memcmp(record, got + 16 * k, 16)) << values[k];
  }
  // A second table reporting the same range sends nothing more.
  db.frameTable->writeTable(w, 0, 10, 17, &progress);
  char extra;
  EXPECT_EQ(-1, recv(fds[1], &extra, 1, MSG_DONTWAIT));
  close(fds[0]);
  close(fds[1]);
}

// Rows that fit in the buffer are written into it whole; rows that do not
// go value by value. Both give the same bytes: every table of a database
// with rows in several chunks, written through a buffer with room for many
// rows and through a 5-byte one, and with capacities around one row so that
// rows start at every offset of a flush.
TEST(TableWritingTest, WholeRowsAndValueByValueWritesGiveTheSameBytes) {
  DB db(-1, -1);
  ASSERT_EQ(32, db.createUserTableByDescription("T\n3\na\n0\nb\n1\nc\n2\n"));
  char text[] = "abc";
  for (int i = 1; i < 700; i += 3) {
    int v = i * 7919;
    db.threadTable->getRecord(i)->stamp = 1 + i % 3;
    db.threadTable->getRecord(i)->nativeId = (int64_t)v << 20;
    db.cpuProfilingTable->getRecord(i)->stamp = -2;
    db.cpuProfilingTable->getRecord(i)->time = -v;
    db.frameTable->getRecord(i)->stamp = 3;
    db.frameTable->getRecord(i)->method = v;
    TelemetryRecord* t = db.telemetryTable->getRecord(i);
    t->stamp = 1;
    for (int c = 0; c < TelemetryRecord::kColumns; c++) t->columns[c] = v + c;
    db.stringTable->getRecord(i)->stamp = 1;
    db.stringTable->getRecord(i)->body = i % 2 == 0 ? text : nullptr;
    int* row = db.getUserTable(32)->getRecord(i);
    row[0] = 1;
    for (int c = 1; c < db.getUserTable(32)->getIntsInRecord(); c++) row[c] = v ^ c;
  }
  for (int id = 0; id < DB::kTableSlots; id++) {
    AbstractTable* table = db.getTable(id);
    if (table == nullptr) continue;
    Progress progress(0);
    CaptureWriter reference(5);
    table->writeTable(reference, 0, 0, 0, &progress);
    for (int capacity : {1 << 16, 12, 15, 16, 17, 23, 36, 73}) {
      CaptureWriter whole(capacity);
      table->writeTable(whole, 0, 0, 0, &progress);
      EXPECT_EQ(reference.all(), whole.all()) << "table " << id << ", capacity " << capacity;
    }
  }
  for (int i = 1; i < 700; i += 3) db.stringTable->getRecord(i)->body = nullptr;  // not the pool's
}

// The percentages reported while rows are written are those of reporting
// percentAfterRow after every row.
TEST(TableWritingTest, ProgressRisesAtTheRowsWherePercentAfterRowRises) {
  struct Case {
    int rows, from, to;
  } cases[] = {{1, 10, 90}, {3, 10, 90}, {7, 0, 99}, {99, 1, 98}, {100, 1, 99}, {257, 5, 95}, {1000, 50, 51},
               {1000, 3, 3}, {5, 40, 20}, {600, 0, 1}};
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    DB db(-1, -1);
    for (int i = 0; i < c.rows; i++) db.frameTable->getRecord(3 + i * 5)->stamp = 1;
    CaptureWriter w(1 << 12);
    Progress progress(fds[0]);
    db.frameTable->writeTable(w, 0, c.from, c.to, &progress);
    std::vector<unsigned char> expected;
    int last = 0;
    for (int k = 0; k < c.rows; k++) {
      int percent = tablewriting::percentAfterRow(c.from, c.to, k, c.rows);
      if (percent <= last) continue;
      last = percent;
      unsigned char record[Progress::kRecordSize];
      Progress::encodeRecord(percent, record);
      expected.insert(expected.end(), record, record + sizeof(record));
    }
    std::vector<unsigned char> got(expected.size() + 1);
    ssize_t n = recv(fds[1], got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n < 0 ? 0 : (size_t)n);
    EXPECT_EQ(expected, got) << c.rows << " rows, " << c.from << ".." << c.to;
    EXPECT_EQ(last, progress.getLastPercent());
    close(fds[0]);
    close(fds[1]);
  }
}

// For every field id: a marker set through the id lands at the offset that
// the record layout gives in the written row (after id and stamp), and
// nowhere else changes.
TEST(FieldIdTest, MarkerAppearsAtTheLayoutOffset) {
  struct Field {
    int id, tableId, offset;
    bool isLong;
  } fields[] = {
      {1, 1, 0, false},   {2, 1, 4, false},   {3, 1, 8, false},   {4, 1, 12, false},  {5, 1, 16, true},
      {6, 2, 0, false},   {7, 2, 4, false},   {8, 2, 8, false},   {9, 2, 12, false},  {10, 3, 0, false},
      {11, 3, 4, false},  {12, 4, 0, false},  {13, 4, 4, false},  {14, 4, 8, false},  {15, 4, 12, false},
      {16, 4, 16, true},  {17, 4, 24, true},  {18, 5, 0, false},  {19, 5, 4, false},  {20, 5, 8, false},
      {21, 5, 12, false}, {22, 5, 16, true},  {23, 5, 24, true},  {24, 6, 0, true},   {25, 6, 8, true},
      {26, 7, 0, false},  {27, 7, 4, false},  {28, 7, 8, true},   {29, 8, 0, false},  {30, 8, 4, false},
      {31, 8, 8, false},  {32, 8, 12, false}, {33, 10, 0, false}, {34, 10, 4, true},  {35, 11, 0, true},
      {36, 11, 8, true},  {37, 12, 0, false}, {38, 12, 4, false}, {39, 12, 8, false}, {40, 13, 0, false},
      {41, 13, 4, false}, {42, 13, 8, true},  {43, 14, 0, false}, {44, 14, 4, false}, {45, 16, 0, false},
      {46, 16, 4, false}, {47, 16, 8, false}, {48, 16, 12, true}, {49, 17, 0, false}, {50, 17, 4, false},
      {51, 17, 8, false}, {52, 17, 12, false}, {53, 17, 16, true}, {54, 18, 0, false}, {55, 18, 4, false},
  };
  ASSERT_EQ((size_t)DB::FIELD_COUNT - 1, sizeof(fields) / sizeof(fields[0]));
  for (const Field& f : fields) {
    DB db(-1, -1);
    const int row = 517;
    EXPECT_EQ(f.tableId, ourFieldRetriever[f.id].tableId) << f.id;
    const int64_t marker = f.isLong ? 0x0102030405060708LL : 0x5A5B5C5D;
    if (f.isLong) {
      db.setLongField(f.id, row, marker);
      EXPECT_EQ(marker, db.getLongField(f.id, row));
    } else {
      db.setIntField(f.id, row, (int)marker);
      EXPECT_EQ((int)marker, db.getIntField(f.id, row));
    }
    // Field access never stamps; stamp the row to make it written.
    EXPECT_EQ(0, db.getTable(f.tableId)->getRecordModificationStamp(row)) << f.id;
    db.getTable(f.tableId)->setRecordModificationStamp(row, 1);
    if (f.tableId == ALLOCATOR_TABLE_ID) continue;  // never serialised
    CaptureWriter w;
    Progress progress(0);
    db.getTable(f.tableId)->writeTable(w, 0, 0, 0, &progress);
    ASSERT_EQ(1, w.intAt(0)) << f.id;
    ASSERT_EQ(row, w.intAt(4)) << f.id;
    const size_t at = 12 + f.offset;
    if (f.isLong) {
      EXPECT_EQ(marker, w.longAt(at)) << "field " << f.id;
    } else {
      EXPECT_EQ((int)marker, w.intAt(at)) << "field " << f.id;
    }
    // Every other byte of the row is the default record's.
    std::vector<unsigned char> bytes = w.all();
    const size_t width = f.isLong ? 8 : 4;
    for (size_t i = 12; i < bytes.size(); i++) {
      if (i >= at && i < at + width) continue;
      bool frameDefault = f.tableId == FRAME_TABLE_ID && (i - 12) / 4 != 1;  // parent, firstChild, nextSibling = -1
      EXPECT_EQ(frameDefault ? 0xff : 0, bytes[i]) << "field " << f.id << " byte " << i;
    }
  }
}

TEST(FieldIdTest, DefaultsAndNoStamping) {
  DB db(-1, -1);
  EXPECT_EQ(-1, db.getIntField(29, 7));
  EXPECT_EQ(0, db.frameTable->getRecordModificationStamp(7));
  db.setLongField(16, 0, 123456789012LL);
  EXPECT_EQ(123456789012LL, db.getLongField(16, 0));
  EXPECT_EQ(0, db.j2eeTable->getRecordModificationStamp(0));
  db.setIntField(43, 3, 99);
  EXPECT_EQ(99, db.propertiesTable->getRecord(3)->nameSid);
  EXPECT_EQ(0, db.propertiesTable->getRecord(3)->value);
}

// The boundary refuses what would break memory: an id outside the table,
// the string body read as a number, and an access wider than the field (an
// 8-byte write into a 4-byte field at the end of a chunk would run past it).
TEST(FieldIdTest, CheckFieldAccessRefusesWhatTheOperationsAssert) {
  struct Case {
    int fieldID, recordIndex;
    bool isLong, ok;
  } cases[] = {
      {1, 0, false, true},   {5, 0, true, true},     {-1, 0, false, false},        {56, 0, false, false},
      {1, -1, false, false}, {1, INT_MAX, false, false}, {0, 1, false, false},     {0, 1, true, false},
      {5, 0, false, false},  {44, 255, true, false}, {44, kchunk::kMaxRecordIndex, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, DB::checkFieldAccess(c.fieldID, c.recordIndex, c.isLong) == nullptr)
        << c.fieldID << " " << c.recordIndex << " " << c.isLong;
  }
}

TEST(FieldIdTest, BrokenContractIsFatal) {
  DB db(-1, -1);
  EXPECT_DEATH(db.getIntField(56, 0), "fieldID < FIELD_COUNT");
  EXPECT_DEATH(db.setLongField(44, 0, 1), "not a 64-bit field");
  EXPECT_DEATH(db.methodTable->getRecord(-1), "index >= 0");
  EXPECT_DEATH(db.methodTable->getRecord(0x7fffffff), "index <= kMaxRecordIndex");
  // The table interface answers instead of asserting.
  EXPECT_FALSE(db.methodTable->setRecordModificationStamp(0x7fffffff, 1));
  EXPECT_EQ(0, db.methodTable->getRecordModificationStamp(-5));
}
