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
#include <type_traits>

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
    if (std::is_same<R, AllocatorRecord>::value) {
      // The object enumerator's tags have no serialised form; a caller that
      // chooses this table anyway gets an empty one rather than a stream
      // whose rows the reader cannot frame.
      writer.writeInt(0);
      return;
    }
    KIntChunkMap<R>& records = myRecords;
    auto writeRow = [](auto& sink, const R* chunk, int s) {
      sink.writeInt(chunk[s].stamp);
      chunk[s].writeRecord(sink);
    };
    tablewriting::RowSize size;
    size.writeInt(0);  // the row id
    writeRow(size, &records.getDefault(), 0);
    tablewriting::writeChunkedRows(
        writer, records.getCapacity(), records.getChunkCount(), [&records](int c) { return records.getChunk(c); },
        [](const R* chunk, int s) { return chunk[s].stamp; }, writeRow, size.fixedBytes(), sinceStamp, progressFrom,
        progressTo, progress);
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
    for (int c = 0; c < myRecords.getChunkCount(); c++) {
      const R* chunk = myRecords.getChunk(c);
      if (chunk == nullptr) continue;
      for (int s = 0; s < kchunk::kChunkSize; s++) {
        if (chunk[s].stamp > 0) records++;
      }
    }
    return formatStatistics(myName, records, getCapacity(), allocated);
  }

  const char* getName() const { return myName; }
  KIntChunkMap<R>& getRecords() { return myRecords; }

 private:
  KIntChunkMap<R> myRecords;
  char* myName;
};

#endif
