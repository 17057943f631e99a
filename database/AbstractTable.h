#ifndef CVP_DATABASE_ABSTRACTTABLE_H
#define CVP_DATABASE_ABSTRACTTABLE_H

// The interface through which the database and its writers handle every
// table alike: the built-in tables (DBTable<R>) and the user tables
// (UserTable). Each table owns the IndexPool that hands out its row ids.
//
// Byte form written by writeTable (all ints little-endian):
//   int count
//   count x { int row id, int stamp, fields }
// holding the present rows (stamp != 0) whose absolute stamp exceeds the
// since-stamp, in row-id order. Deleted rows (negative stamp) are included,
// so a reader learns of deletions. The table id in front is the caller's.
//
// Row ids reach these operations from Java as well as from index pools, so
// an id below 0 or past kchunk::kMaxRecordIndex is answered with false / 0
// rather than wrapped into another row. The typed getRecord of each table
// asserts instead: only engine code calls it, and the natives check first.
//
// Locking is the caller's: ourLock in the agent (the object enumerator uses
// its own for the "allocator" table); the front end never shares one
// database between threads.

#include <cstdint>

#include "database/IndexPool.h"
#include "database/KIntChunkMap.h"
#include "foundation/AbstractWriter.h"
#include "foundation/KAssert.h"
#include "foundation/KString.h"
#include "foundation/Progress.h"

class AbstractTable {
 public:
  explicit AbstractTable(int firstIndex) : myIndexPool(firstIndex) {}
  virtual ~AbstractTable() = default;

  AbstractTable(const AbstractTable&) = delete;
  AbstractTable& operator=(const AbstractTable&) = delete;

  // progress must not be null.
  virtual void writeTable(AbstractWriter& writer, int sinceStamp, int progressFrom, int progressTo,
                          Progress* progress) = 0;
  virtual int getCapacity() const = 0;
  // 256 x the first allocated chunk, or -1.
  virtual int getMinIndex() const = 0;
  // 0 for an absent row and for any id outside the capacity.
  virtual int getRecordModificationStamp(int index) = 0;
  // Creates the row when needed; false (nothing changed) for an id that
  // cannot be addressed.
  virtual bool setRecordModificationStamp(int index, int stamp) = 0;
  // Restarts the index pool and frees every row; capacity stays.
  virtual void clearTable() = 0;
  // One line of the memory report, without line end; the table's bytes are
  // also added to *totalAllocatedBytes for the report's sum.
  virtual KString getStatistics(int64_t* totalAllocatedBytes) = 0;
  virtual bool isUserTable() const { return false; }

  IndexPool& getIndexPool() { return myIndexPool; }

 protected:
  // "%20s records=%7d/%7d allocated=<MB> M"
  static KString formatStatistics(const char* name, int records, int capacity, int64_t allocated);

  IndexPool myIndexPool;
};

// bytes as megabytes with "%6.1f" (right-aligned in at least six characters).
KString getMegaBytesString(int64_t bytes);

namespace tablewriting {

// True when a row with this stamp is written for a reader at sinceStamp.
inline bool isNewer(int stamp, int sinceStamp) {
  if (stamp == 0) return false;
  int64_t magnitude = stamp < 0 ? -(int64_t)stamp : (int64_t)stamp;
  return magnitude > (int64_t)sinceStamp;
}

// The percentage after the k-th (0-based) of count written rows:
// progressFrom + (progressTo - progressFrom) * k / count, truncated, in
// 64-bit integers so that it is exact for every int input.
inline int percentAfterRow(int progressFrom, int progressTo, int k, int count) {
  return progressFrom + (int)((int64_t)(progressTo - progressFrom) * k / count);
}

// Passes percentAfterRow(k) on for every row k at which the percentage rises
// (and for row 0), which is all that Progress::report keeps, with one
// compare per row instead of a division: the next row at which the
// percentage rises is computed when the last one is reported.
class RowProgress {
 public:
  RowProgress(Progress* progress, int progressFrom, int progressTo, int count)
      : myProgress(progress), myFrom(progressFrom), myTo(progressTo), myCount(count), myNextRow(0) {}

  void afterRow(int k) {
    if (k == myNextRow) reportAt(k);
  }

 private:
  void reportAt(int k) {
    int percent = percentAfterRow(myFrom, myTo, k, myCount);
    myProgress->report(percent);
    int64_t range = (int64_t)myTo - myFrom;
    if (range <= 0) {
      myNextRow = -1;  // the percentage never rises again
      return;
    }
    // The smallest row r with range * r / count >= (percent - from) + 1.
    int64_t target = (int64_t)(percent - myFrom) + 1;
    int64_t next = (target * myCount + range - 1) / range;
    myNextRow = next >= myCount ? -1 : (int)next;
  }

  Progress* myProgress;
  int myFrom;
  int myTo;
  int myCount;
  int myNextRow;
};

// The row walk of every table kind. rows is the table's chunk store
// (KIntChunkMap or KIntChunkMap2); only its allocated chunks are visited.
//   stampOf(row)        -> the row's stamp
//   writeRow(sink, row) -> writes stamp and fields to sink (the writer, or
//                          ClaimedBytes in the writer's buffer)
// fixedRowBytes: the bytes of every row with its id, or 0 when rows differ.
// A fixed-size row that fits in the writer's buffer is written into it whole
// with no room check per value; one that does not goes through the checked
// writes, so the bytes and flushes are those of value-by-value writing.
template <typename Rows, typename StampOf, typename WriteRow>
void writeChunkedRows(AbstractWriter& writer, Rows& rows, StampOf stampOf, WriteRow writeRow, int fixedRowBytes,
                      int sinceStamp, int progressFrom, int progressTo, Progress* progress) {
  KASSERT_TEXT(progress != nullptr, "progress");
  if (rows.getCapacity() <= 0) {
    writer.writeInt(0);
    return;
  }
  int count = 0;
  rows.forEachAllocated([&](int, const auto& row) {
    if (isNewer(stampOf(row), sinceStamp)) count++;
  });
  writer.writeInt(count);
  if (count == 0) return;
  RowProgress rowProgress(progress, progressFrom, progressTo, count);
  int written = 0;
  auto writeNewer = [&](int id, const auto& row) {
    if (!isNewer(stampOf(row), sinceStamp)) return;
    unsigned char* claimed = fixedRowBytes > 0 ? writer.claim(fixedRowBytes) : nullptr;
    if (claimed != nullptr) {
      ClaimedBytes bytes(claimed);
      bytes.writeInt(id);
      writeRow(bytes, row);
    } else {
      writer.writeInt(id);
      writeRow(writer, row);
    }
    rowProgress.afterRow(written);
    written++;
  };
  // Once every row is written the remaining chunks are not looked at.
  rows.forEachAllocated(writeNewer, [&] { return written < count; });
}

}  // namespace tablewriting

#endif
