// String pool: interning, registration by id, and garbage collection,
// including the mended faults (reserved property names, setDBIndex removing
// another row's map entry).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/DB.h"
#include "database/FieldRetriever.h"
#include "database/StringPool.h"
#include "database/UserTable.h"

TEST(StringPoolTest, InterningGivesOneIdPerTextAndNeverRestamps) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  EXPECT_EQ(0, pool->getDBIndex(nullptr, true));
  EXPECT_EQ(0, pool->getDBIndex("t", false));
  EXPECT_EQ(nullptr, db.stringTable->findRecord(1));
  EXPECT_EQ(1, pool->getDBIndex("t", true));
  StringRecord* r = db.stringTable->findRecord(1);
  ASSERT_NE(nullptr, r);
  EXPECT_STREQ("t", r->body);
  EXPECT_EQ(1, r->stamp);
  db.myCurrentStamp = 5;
  EXPECT_EQ(1, pool->getDBIndex("t", true));
  EXPECT_EQ(1, r->stamp);
  EXPECT_EQ(2, pool->getDBIndex("", true));
}

TEST(StringPoolTest, CollectionFreesUnreferencedAndKeepsMarkedStrings) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  int kept = pool->getDBIndex("kept by a method", true);
  int deletedUse = pool->getDBIndex("kept by a deleted row", true);
  int unused = pool->getDBIndex("unused", true);
  int inUserString = pool->getDBIndex("user string column", true);
  int inUserInt = pool->getDBIndex("user int column", true);
  int propertyValue = pool->getDBIndex("property value", true);
  MethodRecord* m = db.methodTable->getRecord(1);
  m->nameSid = kept;
  m->stamp = 1;
  ExceptionRecord* e = db.exceptionTable->getRecord(1);
  e->classSid = deletedUse;
  e->stamp = -1;
  PropertyRecord* p = db.propertiesTable->getRecord(0);
  p->value = propertyValue;
  p->stamp = 1;
  ASSERT_EQ(32, db.createUserTableByDescription("T\n2\ns\n2\ni\n0\n"));
  UserTable* t = db.getUserTable(32);
  int* row = t->getRecord(0);
  t->setStringColumn(row, 0, inUserString);
  t->setIntColumn(row, 1, inUserInt);
  row[0] = 1;

  db.myCurrentStamp = 4;
  pool->collectGarbageStrings();
  for (int id : {kept, deletedUse, inUserString, propertyValue}) {
    EXPECT_NE(nullptr, db.stringTable->findRecord(id)->body) << id;
  }
  for (int id : {unused, inUserInt}) {
    StringRecord* r = db.stringTable->findRecord(id);
    ASSERT_NE(nullptr, r) << id;
    EXPECT_EQ(nullptr, r->body) << id;
    EXPECT_EQ(-4, r->stamp) << id;
  }
  EXPECT_EQ(0, pool->getDBIndex("unused", false));
  EXPECT_EQ(kept, pool->getDBIndex("kept by a method", false));
  // Freed ids are reused, last freed first.
  EXPECT_EQ(inUserInt, pool->getDBIndex("new 1", true));
  EXPECT_EQ(unused, pool->getDBIndex("new 2", true));
}

// The reserved property rows have stamp 0 until the telemetry side fills
// them; their names must survive collections meanwhile, or the rows would
// later name whatever text reuses the freed id.
TEST(StringPoolTest, ReservedPropertyNamesSurviveCollection) {
  DB db(-1, -1);
  for (const char* name : DB::kReservedPropertyNames) {
    int row = db.propertiesTable->getIndexPool().nextIndex();
    db.propertiesTable->getRecord(row)->nameSid = db.stringPool->getDBIndex(name, true);
  }
  db.stringPool->collectGarbageStrings();
  db.stringPool->getDBIndex("some other text", true);
  for (int row = 0; row < 6; row++) {
    int sid = db.propertiesTable->getRecord(row)->nameSid;
    EXPECT_STREQ(DB::kReservedPropertyNames[row], db.stringTable->getRecord(sid)->body);
  }
  EXPECT_EQ(0, db.findPropertyRecordIndex(db.stringPool->getDBIndex(DB::kReservedPropertyNames[0], false)));
}

// A pinned id is used outside the records (a statement's tag): no
// collection frees it, so no other text can take it over.
TEST(StringPoolTest, PinnedTextsSurviveCollection) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  int pinned = pool->getDBIndex("select pinned", true);
  int loose = pool->getDBIndex("select loose", true);
  pool->pin(pinned);
  pool->pin(0);  // no text: nothing to keep
  pool->collectGarbageStrings();
  EXPECT_EQ(pinned, pool->getDBIndex("select pinned", false));
  EXPECT_EQ(0, pool->getDBIndex("select loose", false));
  EXPECT_EQ(loose, pool->getDBIndex("select other", true));
  EXPECT_STREQ("select pinned", db.stringTable->findRecord(pinned)->body);
}

// Two classes of one name (two loaders) pin it twice: the first unload
// leaves it pinned for the second.
TEST(StringPoolTest, AnIdStaysPinnedUntilEveryPinIsTakenBack) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  int name = pool->getDBIndex("com.example.Twice", true);
  pool->pin(name);
  pool->pin(name);
  pool->unpin(name);
  pool->collectGarbageStrings();
  EXPECT_EQ(name, pool->getDBIndex("com.example.Twice", false));
  pool->unpin(name);
  pool->unpin(name);  // one more than was pinned: nothing to take back
  EXPECT_FALSE(pool->isPinned(name));
  pool->collectGarbageStrings();
  EXPECT_EQ(0, pool->getDBIndex("com.example.Twice", false));
}

TEST(StringPoolTest, SetDBIndexReplacesTheBodyOfAnId) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  ASSERT_TRUE(pool->setDBIndex("t", 7));
  EXPECT_STREQ("t", db.stringTable->findRecord(7)->body);
  ASSERT_TRUE(pool->setDBIndex("u", 7));
  EXPECT_EQ(0, pool->getDBIndex("t", false));
  EXPECT_EQ(7, pool->getDBIndex("u", false));
  EXPECT_TRUE(pool->setDBIndex(nullptr, 7));
  EXPECT_STREQ("u", db.stringTable->findRecord(7)->body);
}

// A text registered under id 3 and then under id 9 is found under 9. When
// row 3 later gets another text, only row 3's own entry may go: removing
// the text's entry (which names row 9) would lose a string that is still in
// the table.
TEST(StringPoolTest, SetDBIndexRemovesOnlyItsOwnMapEntry) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  ASSERT_TRUE(pool->setDBIndex("shared", 3));
  ASSERT_TRUE(pool->setDBIndex("shared", 9));
  EXPECT_EQ(9, pool->getDBIndex("shared", false));
  EXPECT_STREQ("shared", db.stringTable->findRecord(3)->body);
  ASSERT_TRUE(pool->setDBIndex("other", 3));
  EXPECT_EQ(9, pool->getDBIndex("shared", false));
  EXPECT_EQ(3, pool->getDBIndex("other", false));
  // The same holds for a collection that frees row 3's duplicate body.
  ASSERT_TRUE(pool->setDBIndex("dup", 4));
  ASSERT_TRUE(pool->setDBIndex("dup", 5));
  MethodRecord* m = db.methodTable->getRecord(1);
  m->nameSid = 5;
  m->stamp = 1;
  pool->collectGarbageStrings();
  EXPECT_EQ(5, pool->getDBIndex("dup", false));
}

// An id that collection released and the front end then filled again by
// id goes back to the index pool; when interning hands it to a new text,
// the old text loses it. Caches of ids outside the pool (the JDBC text
// cache) trust an id only while the epoch stays: every such step moves it.
TEST(StringPoolTest, EveryStepThatTakesAnIdFromItsTextMovesTheEpoch) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  const int released = pool->getDBIndex("released", true);
  db.myCurrentStamp = 2;
  uint64_t epoch = pool->epoch();
  pool->collectGarbageStrings();
  EXPECT_NE(epoch, pool->epoch());
  epoch = pool->epoch();
  ASSERT_TRUE(pool->setDBIndex("refilled", released));
  EXPECT_NE(epoch, pool->epoch());
  epoch = pool->epoch();
  // A known text and a fresh id change no id.
  EXPECT_EQ(released, pool->getDBIndex("refilled", true));
  EXPECT_EQ(epoch, pool->epoch());
  const int reused = pool->getDBIndex("new text", true);
  ASSERT_EQ(released, reused);
  EXPECT_EQ(0, pool->getDBIndex("refilled", false));
  EXPECT_NE(epoch, pool->epoch());
  epoch = pool->epoch();
  EXPECT_NE(released, pool->getDBIndex("fresh", true));
  EXPECT_EQ(epoch, pool->epoch());
  pool->clearStrings();
  EXPECT_NE(epoch, pool->epoch());
}

TEST(StringPoolTest, SetDBIndexRefusesUnaddressableIds) {
  DB db(-1, -1);
  EXPECT_FALSE(db.stringPool->setDBIndex("x", -1));
  EXPECT_FALSE(db.stringPool->setDBIndex("x", 0));
  EXPECT_FALSE(db.stringPool->setDBIndex("x", 0x7fffffff));
  EXPECT_EQ(0, db.stringPool->getDBIndex("x", false));
  EXPECT_EQ(5, db.stringTable->getRecords().getChunkCount());
}

// Clearing the "string" table goes through the pool: no text keeps the id
// of a cleared row, ids start over, and the bodies are freed (the sanitizer
// build reports a leak otherwise).
TEST(StringPoolTest, ClearStringsForgetsEveryText) {
  DB db(-1, -1);
  StringPool* pool = db.stringPool;
  EXPECT_EQ(1, pool->getDBIndex("a", true));
  EXPECT_EQ(2, pool->getDBIndex("b", true));
  EXPECT_TRUE(pool->setDBIndex("e", 5));
  pool->clearStrings();
  EXPECT_EQ(0, pool->size());
  EXPECT_EQ(0, pool->getDBIndex("b", false));
  EXPECT_EQ(nullptr, db.stringTable->findRecord(5));
  EXPECT_EQ(1, pool->getDBIndex("c", true));
  EXPECT_EQ(2, pool->getDBIndex("a", true));
  EXPECT_STREQ("a", db.stringTable->findRecord(2)->body);
}

// Every int field of every built-in record, reached through its field id,
// holds a text of its own in a stamped, a deleted and an unstamped row. The
// collector keeps exactly the texts that the record description says a
// field keeps: a string field the collector skipped would lose its text
// here, a plain field it read would keep one. The field ids are checked to
// address the described member on the way.
TEST(StringPoolTest, CollectorKeepsTheTextOfEveryDescribedStringField) {
  DB db(-1, -1);
  struct Placed {
    int sid;
    bool kept;
    std::string text;
    std::string where;
  };
  std::vector<Placed> placed;
  int fieldId = 0;
  int stringFields = 0;
  builtintables::forEach([&](auto table) {
    using R = typename decltype(table)::Record;
    for (const RecordField& f : RecordLayout<R>::kFields) {
      if (!f.hasFieldId()) continue;
      const int id = fieldId++;
      if (f.kind != FieldKind::kInt) continue;
      if (f.holdsStringId()) stringFields++;
      const struct {
        int stamp;
        bool kept;
      } rows[] = {{1, f.holdsStringId()},
                  {-1, f.holdsStringId()},
                  {0, f.strings == StringUse::kWhileAllocated}};
      for (int k = 0; k < 3; k++) {
        const int row = 10 + id * 3 + k;
        std::string where = std::string(decltype(table)::of(&db)->getName()) + "." + f.name + " stamp " +
                            std::to_string(rows[k].stamp);
        std::string text = "text of " + where;
        int sid = db.stringPool->getDBIndex(text.c_str(), true);
        R* record = decltype(table)::of(&db)->getRecord(row);
        ASSERT_EQ(reinterpret_cast<char*>(record) + f.offset, ourFieldRetriever[id].address(&db, row)) << where;
        db.setIntField(id, row, sid);
        record->stamp = rows[k].stamp;
        placed.push_back({sid, rows[k].kept, text, where});
      }
    }
  });
  ASSERT_EQ(DB::FIELD_COUNT, fieldId);
  EXPECT_EQ(15, stringFields);  // not a vacuous walk

  db.myCurrentStamp = 3;
  db.stringPool->collectGarbageStrings();
  for (const Placed& p : placed) {
    const StringRecord* r = db.stringTable->findRecord(p.sid);
    ASSERT_NE(nullptr, r) << p.where;
    if (p.kept) {
      ASSERT_NE(nullptr, r->body) << p.where;
      EXPECT_EQ(p.text, r->body) << p.where;
      EXPECT_EQ(p.sid, db.stringPool->getDBIndex(p.text.c_str(), false)) << p.where;
    } else {
      EXPECT_EQ(nullptr, r->body) << p.where;
      EXPECT_EQ(-3, r->stamp) << p.where;
    }
  }
}
