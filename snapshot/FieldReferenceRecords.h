#ifndef CVP_SNAPSHOT_FIELDREFERENCERECORDS_H
#define CVP_SNAPSHOT_FIELDREFERENCERECORDS_H

// Where the walk from the roots parks the references it finds in object
// fields and array slots: the file wants the roots and class references
// first, and these come in mixed with them. A heap has one such reference
// per edge, and they pile up while the tag table is at its largest, so each
// is stored as a difference from the one before. The walk visits a holder's
// references together, an array's slots in order and a list's links one
// after another, so the differences stay small:
//
//   byte     bit 0: an array slot (else a field); bit 1: same holder as the
//            entry before (else the holder's difference follows)
//   varint   zigzag of the holder's difference (only when it changed)
//   varint   zigzag of the target's difference from the entry before
//   varint   field ordinal or slot index, unsigned
//
// That is 3 to 6 bytes for what takes 13 in the file. Storage grows in
// 1 MiB blocks, never by copying. Out of memory or past the caller's
// limit, it stops keeping, like DeferredRecords.h, and the caller
// produces the references again with a walk of its own (same bytes out).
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
