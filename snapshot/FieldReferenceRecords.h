#ifndef CVP_SNAPSHOT_FIELDREFERENCERECORDS_H
#define CVP_SNAPSHOT_FIELDREFERENCERECORDS_H

// The instance-field and array-element records (codes 9 and 10: holder,
// target, position) that the walk from the roots meets before their turn
// in the file, kept in memory until the roots and class references are
// written. There is one per reference of the heap, and they are kept while
// the dump holds the most memory, so they are kept small: each as a change
// from the record before it, which the walk's order keeps small (the
// references of one holder come together, an array's elements in order, a
// chain's links one after another):
//
//   byte     bit 0: code 10 (else 9); bit 1: the holder of the record
//            before (else a varint of the holder's change follows)
//   varint   zigzag of the holder's change (when it changed)
//   varint   zigzag of the target's change from the record before's
//   varint   the position (field ordinal or element index), unsigned
//
// about 3 to 6 bytes where the file takes 13. Kept in blocks of 1 MiB, so
// nothing is ever copied to grow. When memory runs out, or the limit given
// is reached, it gives up as DeferredRecords.h does: the caller writes the
// records by a walk of their own, which gives the same bytes.
//
// One per walk, on the dump's thread; no lock.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/AbstractWriter.h"

class FieldReferenceRecords {
 public:
  static constexpr int kBlockSize = 1 << 20;
  static constexpr int kRecordBytes = 13;  // as the file holds one

  // limitBytes: the most it may keep (a test's means to make it give up).
  explicit FieldReferenceRecords(int64_t limitBytes = INT64_MAX);
  FieldReferenceRecords(const FieldReferenceRecords&) = delete;
  FieldReferenceRecords& operator=(const FieldReferenceRecords&) = delete;

  // Keeps record code (9 or 10) of holder, target and position.
  void add(int code, int holder, int target, int position) {
    if (myBlockUsed + kMaxEncoded > myBlockSize && !newBlock()) {
      myCount++;
      return;
    }
    unsigned char* p = myBlock + myBlockUsed;
    unsigned char* start = p;
    unsigned char* head = p++;
    *head = (unsigned char)(code == 10 ? 1 : 0);
    if (holder == myHolder) {
      *head |= 2;
    } else {
      p = putVarint(p, zigzag((int64_t)holder - myHolder));
      myHolder = holder;
    }
    p = putVarint(p, zigzag((int64_t)target - myTarget));
    myTarget = target;
    p = putVarint(p, (uint32_t)position);
    myBlockUsed += (int)(p - start);
    myCount++;
  }

  // True once it has given up.
  bool failed() const { return myFailed; }
  // The bytes of the records added, kept or not, as the file takes them.
  int64_t getWrittenBytes() const { return myCount * kRecordBytes; }

  // Appends every record kept, in the order added, to writer, and frees
  // them.
  void writeTo(AbstractWriter& writer);

 private:
  // A code byte and three varints of at most 5 bytes.
  static constexpr int kMaxEncoded = 16;

  static uint64_t zigzag(int64_t v) { return ((uint64_t)v << 1) ^ (uint64_t)(v >> 63); }
  static unsigned char* putVarint(unsigned char* p, uint64_t v) {
    while (v >= 0x80) {
      *p++ = (unsigned char)(v | 0x80);
      v >>= 7;
    }
    *p++ = (unsigned char)v;
    return p;
  }

  // Closes the current block and opens the next; false (having given up)
  // when memory or the limit says no.
  bool newBlock();
  void giveUp();

  std::vector<std::pair<std::unique_ptr<unsigned char[]>, int>> myBlocks;
  unsigned char* myBlock;  // the open block, the last of myBlocks
  int myBlockSize;
  int myBlockUsed;
  int64_t myLimit;
  int64_t myKept;  // bytes of the blocks before the open one
  int64_t myCount;
  int myHolder;
  int myTarget;
  bool myFailed;
};

#endif
