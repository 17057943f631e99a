/*
 * Implements the paged and the presized int arrays, plus the blocked int writer that both use to
 * write their records. The paged array maps a page only through getBuffer, which set calls when
 * the page is missing. get and writeArray read the page table without allocating. writeArray emits
 * one record per mapped page, then the -1, -1 marker. Blocks come from mapZeroedInts and go back
 * through unmapZeroedInts with the same count: the paged array does this through the FreePage
 * deleter, the presized one in its destructor.
 */
#include "frontend/BigIntArray64.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "foundation/AbstractWriter.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Logger.h"

// Splits the run into blocks of at most kBlock ints, so 2500 ints go out as 1024, 1024 and 452.
// claim asks for 4 * n bytes at once; when it answers null, the block goes out through writeInt
// one element at a time.
void writeIntRun(AbstractWriter& writer, const int* values, int64_t count) {
  // Blocks through the writer's buffer directly; a block that does not fit
  // goes through the checked writes, which flush as usual.
  constexpr int64_t kBlock = 1024;
  while (count > 0) {
    int n = static_cast<int>(std::min(count, kBlock));
    unsigned char* out = writer.claim(4 * n);
    if (out != nullptr) {
      for (int i = 0; i < n; i++) AbstractWriter::putInt(out + 4 * i, values[i]);
    } else {
      for (int i = 0; i < n; i++) writer.writeInt(values[i]);
    }
    values += n;
    count -= n;
  }
}

void BigIntArray64::FreePage::operator()(int* page) const { unmapZeroedInts(page, kPageLength); }

BigIntArray64::BigIntArray64(const KString& name, int defaultValue)
    : myDefaultValue(defaultValue), myAllocatedPageCount(0), myName(name) {}

// The page number is index >> kPageShift, so index 3,000,000 lands in page 2 at offset 3,000,000 &
// kPageMask. resize grows the table with null entries, and those still read as the default.
int* BigIntArray64::getBuffer(int64_t index, bool create) {
  KASSERT_TEXT(index >= 0, "index >= 0");
  int64_t page = index >> kPageShift;
  if (page >= static_cast<int64_t>(myPages.size())) {
    if (!create) return nullptr;
    myPages.resize(page + 1);
  }
  int* buffer = myPages[page].get();
  if (buffer != nullptr || !create) return buffer;
  bool debug = DebugSwitches::isDebug("alloc");
  if (debug) Logger::message(KString("BIA64: ") + myName + " page=" + static_cast<long long>(page));
  // Zeroed by the kernel as it is touched: a zero default needs no fill.
  int* fill = static_cast<int*>(mapZeroedInts(kPageLength));
  if (fill == nullptr) throw std::bad_alloc();
  std::unique_ptr<int[], FreePage> fresh(fill);
  if (myDefaultValue != 0) std::fill(fill, fill + kPageLength, myDefaultValue);
  buffer = fresh.get();
  myPages[page] = std::move(fresh);
  myAllocatedPageCount++;
  if (debug) {
    Logger::message(KString("BIA64: ") + myName + " pages=" + myAllocatedPageCount +
                    " size=" + static_cast<long long>(myAllocatedPageCount * 4 * kPageLength));
  }
  return buffer;
}

void BigIntArray64::writeArray(AbstractWriter& writer) const {
  for (size_t page = 0; page < myPages.size(); page++) {
    const int* buffer = myPages[page].get();
    if (buffer == nullptr) continue;
    int64_t first = static_cast<int64_t>(page) * kPageLength;
    writer.writeInt(static_cast<int>(first));
    writer.writeInt(static_cast<int>(first + kPageLength));
    writeIntRun(writer, buffer, kPageLength);
  }
  writer.writeInt(-1);
  writer.writeInt(-1);
}

int64_t BigIntArray64::getArraySizeOnDisk() const {
  // Eight bytes of end marker plus, for each mapped page, its two index ints and kPageLength ints:
  // one page gives 8 + 4 * 1048578 = 4194320 bytes.
  return 8 + 4 * (kPageLength + 2) * static_cast<int64_t>(myAllocatedPageCount);
}

bool BigIntArray64::fitsRecordIndexes() const {
  // Page p ends at (p + 1) * kPageLength, which must stay below 2^31.
  constexpr size_t kFirstPastIndexes = (size_t(1) << (31 - kPageShift)) - 1;
  for (size_t page = kFirstPastIndexes; page < myPages.size(); page++) {
    if (myPages[page] != nullptr) return false;
  }
  return true;
}

void BigIntArray64::clear() {
  myPages.clear();
  // shrink_to_fit also releases the page table itself, while clearing the vector unmaps each page
  // through FreePage.
  myPages.shrink_to_fit();
  myAllocatedPageCount = 0;
}

BigIntArray64Presized::BigIntArray64Presized(const KString& name, int64_t size)
    : myData(nullptr), myName(name), mySize(size) {
  KASSERT(size >= 0);
  bool debug = DebugSwitches::isDebug("alloc");
  if (debug) Logger::message(KString("BIA64P: ") + name + " " + static_cast<long long>(size));
  myData = static_cast<int*>(mapZeroedInts(size));
  if (myData == nullptr) throw std::bad_alloc();
  if (debug) Logger::message(KString("BIA64P: ") + name + " OK");
}

BigIntArray64Presized::~BigIntArray64Presized() { unmapZeroedInts(myData, mySize); }

void BigIntArray64Presized::writeArray(AbstractWriter& writer) const {
  writer.writeInt(0);
  writer.writeInt(static_cast<int>(mySize));
  writeIntRun(writer, myData, mySize);
  writer.writeInt(-1);
  writer.writeInt(-1);
}
