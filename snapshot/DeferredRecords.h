#ifndef CVP_SNAPSHOT_DEFERREDRECORDS_H
#define CVP_SNAPSHOT_DEFERREDRECORDS_H

// Records that a heap walk meets before their turn in the file, kept in
// memory as written and appended when their turn comes: one walk can then
// serve two runs of records that the file holds one after the other (the
// instance records in place and the array records after them), or records
// whose place is known only later (the roots and class references of a
// dump taken in one walk). The field references, far more numerous, have a
// smaller form of their own (FieldReferenceRecords.h).
//
// Kept in blocks (1 MiB unless asked otherwise), so nothing is ever copied
// to grow. When memory runs out, or the limit given is reached, it gives
// up: it frees what it holds, takes nothing more (but counts it), and says
// so (failed). The caller then writes those records by a walk of their
// own, which gives the same bytes.
//
// One per walk, on the dump's thread; no lock.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/AbstractWriter.h"

class DeferredRecords : public AbstractWriter {
 public:
  static constexpr int kBlockSize = 1 << 20;
  static constexpr int64_t kNoLimit = INT64_MAX;

  // limitBytes: the most it may keep (a test's means to make it give up);
  // blockBytes: the size of its blocks (and buffer), for records known to
  // be few.
  explicit DeferredRecords(int64_t limitBytes = kNoLimit, int blockBytes = kBlockSize);
  ~DeferredRecords() override = default;

  // Moves the bytes written so far into a block of their own.
  void flush() override;

  // True once it has given up, or holds more than its limit.
  bool failed() const { return myFailed || getBufferedCount() > myLimit - myKept; }

  // Appends everything kept, in the order written, to writer.
  void writeTo(AbstractWriter& writer);

  // The bytes written into it, kept or not: what a walk of their own will
  // write once it has given up.
  int64_t getWrittenBytes() const { return myWritten + getBufferedCount(); }

 private:
  void storeBlock(int count);
  void giveUp();

  std::vector<std::pair<std::unique_ptr<unsigned char[]>, int>> myBlocks;
  int64_t myLimit;
  int64_t myKept;
  int64_t myWritten;
  bool myFailed;
};

#endif
