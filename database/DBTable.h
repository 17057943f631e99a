#ifndef CVP_DATABASE_DBTABLE_H
#define CVP_DATABASE_DBTABLE_H

// A built-in table: rows of one record type R (DBRecords.h) in a
// KIntChunkMap<R>. Rows are written by the engines through getRecord (a
// creating lookup), which then set the record's stamp to the database's
// current stamp; readers use findRecord (non-creating), which yields null
// for an absent row.
//
// Hot path: the Callback natives and the sampler reach rows through
// getRecord on every event. A lookup is a shift, a mask and two loads; it
// allocates only the first time a chunk of 256 rows is touched, and never
// logs. Callers hold ourLock (the "allocator" table: the object
// enumerator's lock).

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

  KString getStatistics(long* totalAllocatedBytes) override {
    long allocated = myRecords.getAllocatedBytes();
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
