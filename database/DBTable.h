#ifndef CVP_DATABASE_DBTABLE_H
#define CVP_DATABASE_DBTABLE_H

// A built-in table: rows of one record type R (DBRecords.h) in a
// KIntChunkMap<R>. Writers go through getRecord, which creates the row, and
// stamp it themselves (a stamp set by the lookup would mark rows that are
// only read as changed); readers use findRecord, which never creates and
// answers null for a row nobody wrote.
//
// Hot path: every Callback native and sampler pass looks rows up here, so
// getRecord is only index arithmetic and two loads; it allocates when a
// chunk of 256 rows is first touched and never logs. Locking is the
// caller's (ourLock; the "allocator" table: the object enumerator's lock).

#include <cstdlib>
#include <cstring>

#include "database/AbstractTable.h"
#include "database/DBRecords.h"
#include "database/KIntChunkMap.h"

template <typename R>
class DBTable : public AbstractTable {
 public:
  DBTable(const char* name, int firstIndex, int capacity, const R& defaultRecord)
      : AbstractTable(firstIndex), myRecords(capacity, defaultRecord), myName(strdup(name)) {}

  ~DBTable() override { free(myName); }

  // The record for writing, created with its chunk when needed; never null.
  // The id must be addressable (0 <= index <= kchunk::kMaxRecordIndex):
  // engine ids come from index pools, and the front-end natives check ids
  // before they get here, so anything else is a broken invariant.
  R* getRecord(int index) {
    KASSERT_TEXT(index >= 0, "index >= 0");
    KASSERT_TEXT(index <= kchunk::kMaxRecordIndex, "index <= kMaxRecordIndex");
    return myRecords.getPtr(index, true);
  }

  // The record when present (stamp != 0), else null.
  R* findRecord(int index) { return myRecords.getPtr(index, false); }

  void writeTable(AbstractWriter& writer, int sinceStamp, int progressFrom, int progressTo,
                  Progress* progress) override {
    KASSERT_TEXT(progress != nullptr, "progress");
    if constexpr (!RecordLayout<R>::kSerialised) {
      // Rows a reader could not frame are never sent: an empty table.
      writer.writeInt(0);
      return;
    } else {
      tablewriting::writeChunkedRows(
          writer, myRecords, [](const R& r) { return r.stamp; },
          [](auto& sink, const R& r) {
            sink.writeInt(r.stamp);
            writeRecordFields(r, sink);
          },
          fixedRowBytes<R>(), sinceStamp, progressFrom, progressTo, progress);
    }
  }

  int getCapacity() const override { return myRecords.getCapacity(); }
  int getMinIndex() const override { return myRecords.getMinIndex(); }

  int getRecordModificationStamp(int index) override {
    if (index < 0 || index >= getCapacity()) return 0;
    R* r = myRecords.getPtr(index, false);
    return r == nullptr ? 0 : r->stamp;
  }

  bool setRecordModificationStamp(int index, int stamp) override {
    R* r = myRecords.getPtr(index, true);
    if (r == nullptr) return false;
    r->stamp = stamp;
    return true;
  }

  void clearTable() override {
    myIndexPool.clearIndexPool();
    myRecords.clear();
  }

  KString getStatistics(int64_t* totalAllocatedBytes) override {
    int64_t allocated = myRecords.getAllocatedBytes();
    *totalAllocatedBytes += allocated;
    int records = 0;
    myRecords.forEachAllocated([&records](int, const R& r) {
      if (r.stamp > 0) records++;
    });
    return formatStatistics(myName, records, getCapacity(), allocated);
  }

  const char* getName() const { return myName; }
  KIntChunkMap<R>& getRecords() { return myRecords; }

 private:
  KIntChunkMap<R> myRecords;
  char* myName;
};

#endif
