/*
 * Keeps the references of a heap walk as small varint differences in a chain of blocks and expands
 * them into full file records afterwards. add (in the header) encodes each entry against the
 * previous holder and target; newBlock records the open block's used length and opens the next one
 * within the limit; writeTo decodes with running holder and target sums that mirror add's, writes
 * 13-byte records and frees the blocks. Any allocation failure or exhausted limit goes through
 * giveUp, after which nothing is kept and writeTo writes nothing.
 */
#include "snapshot/FieldReferenceRecords.h"

#include <new>

namespace {

// Reads one base-128 varint, low groups first, and advances p past it; there is no end check, so
// it relies on the bytes add wrote.
uint64_t getVarint(const unsigned char*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    unsigned char b = *p++;
    v |= (uint64_t)(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return v;
  }
}

// Undoes zigzag: 1 gives -1, 2 gives 1, 3 gives -2.
int64_t unzigzag(uint64_t v) { return (int64_t)(v >> 1) ^ -(int64_t)(v & 1); }

}  // namespace

FieldReferenceRecords::FieldReferenceRecords(int64_t limitBytes)
    : myBlock(nullptr),
      myBlockSize(0),
      myBlockUsed(0),
      myLimit(limitBytes),
      myKept(0),
      myCount(0),
      myHolder(0),
      myTarget(0),
      myFailed(false) {}

void FieldReferenceRecords::giveUp() {
  myFailed = true;
  decltype(myBlocks)().swap(myBlocks);
  myBlock = nullptr;
  myBlockSize = 0;
  myBlockUsed = 0;
  myKept = 0;
}

bool FieldReferenceRecords::newBlock() {
  if (myFailed) return false;
  if (myBlock != nullptr) {
    myBlocks.back().second = myBlockUsed;
    myKept += myBlockUsed;
  }
  int64_t room = myLimit - myKept;
  // Less room than one worst-case entry means the next add could overrun, so it gives up instead
  // of opening a block too small.
  if (room < kMaxEncoded) {
    giveUp();
    return false;
  }
  int size = room < kBlockSize ? (int)room : kBlockSize;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
  if (block == nullptr) {
    giveUp();
    return false;
  }
  // A vector that cannot grow its (small) index of blocks is out of memory
  // as well.
  try {
    myBlocks.emplace_back(std::move(block), 0);
  } catch (const std::bad_alloc&) {
    giveUp();
    return false;
  }
  myBlock = myBlocks.back().first.get();
  myBlockSize = size;
  myBlockUsed = 0;
  return true;
}

void FieldReferenceRecords::writeTo(AbstractWriter& writer) {
  if (myFailed) return;
  // The open block's length is only recorded when a block closes, so it is set here before the
  // blocks are read.
  if (myBlock != nullptr) myBlocks.back().second = myBlockUsed;
  int64_t holder = 0;
  int64_t target = 0;
  for (const auto& block : myBlocks) {
    const unsigned char* p = block.first.get();
    const unsigned char* end = p + block.second;
    while (p < end) {
      unsigned char head = *p++;
      // With bit 1 set no holder difference was stored and the holder stays the one before.
      if ((head & 2) == 0) holder += unzigzag(getVarint(p));
      target += unzigzag(getVarint(p));
      int position = (int)(uint32_t)getVarint(p);
      int code = (head & 1) != 0 ? 10 : 9;
      // With 32-bit ids the whole 13-byte record (code byte and three 4-byte ints) is claimed in
      // one piece; when claim returns null it falls back to the writer's single writes.
      unsigned char* claimed = writer.isThirtyTwoBitOIDs() ? writer.claim(kRecordBytes) : nullptr;
      if (claimed != nullptr) {
        claimed[0] = (unsigned char)code;
        ClaimedBytes bytes(claimed + 1);
        bytes.writeInt((int)holder);
        bytes.writeInt((int)target);
        bytes.writeInt(position);
      } else {
        writer.writeByte(code);
        writer.writeOID((int)holder);
        writer.writeOID((int)target);
        writer.writeInt(position);
      }
    }
  }
  decltype(myBlocks)().swap(myBlocks);
  myBlock = nullptr;
  myBlockSize = 0;
  myBlockUsed = 0;
  myKept = 0;
}
