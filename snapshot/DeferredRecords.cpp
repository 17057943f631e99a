#include "snapshot/DeferredRecords.h"

#include <cstring>
#include <new>

namespace {

// A small limit shows in a small buffer, so that a test's dump of a few
// records already reaches it.
int bufferSize(int64_t limit, int blockBytes) {
  if (limit < 1) return 1;
  return limit < blockBytes ? (int)limit : blockBytes;
}

}  // namespace

DeferredRecords::DeferredRecords(int64_t limitBytes, int blockBytes)
    : AbstractWriter(bufferSize(limitBytes, blockBytes), true),
      myLimit(limitBytes),
      myKept(0),
      myWritten(0),
      myFailed(false) {}

void DeferredRecords::giveUp() {
  myFailed = true;
  decltype(myBlocks)().swap(myBlocks);
  myKept = 0;
}

void DeferredRecords::flush() {
  int count = getBufferedCount();
  myWritten += count;
  if (!myFailed && count > 0) storeBlock(count);
  clearBuffer();
}

void DeferredRecords::storeBlock(int count) {
  if (count > myLimit - myKept) return giveUp();
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[count]);
  if (block == nullptr) return giveUp();
  std::memcpy(block.get(), getBuffer(), (size_t)count);
  // A vector that cannot grow its (small) index of blocks is out of memory
  // as well.
  try {
    myBlocks.emplace_back(std::move(block), count);
  } catch (const std::bad_alloc&) {
    return giveUp();
  }
  myKept += count;
}

void DeferredRecords::writeTo(AbstractWriter& writer) {
  flush();
  if (myFailed) return;
  for (const auto& block : myBlocks) writer.writeBytes(block.first.get(), block.second);
  decltype(myBlocks)().swap(myBlocks);
  myKept = 0;
}
