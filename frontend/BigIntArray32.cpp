/*
 * Implements the file-backed int arrays and their shared page pool. Each array grows a private
 * temporary file in whole pages with the disk space reserved up front. Every element access goes
 * through mappedPage, which maps the page into a slot of the static ourAllBuffers pool. When the
 * pool or the array's own limit is full, a mapped page is given up, chosen by the smallest access
 * stamp. A BufferDescriptor32 and its owner point at each other through myOwner/myPage and
 * myMappedPages, and mapBuffer and unmapBuffer keep both sides and the counters in step. None of
 * the statics are locked here; callers hold swapLock().
 */
#include "frontend/BigIntArray32.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "foundation/AbstractWriter.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "foundation/MemAllocator.h"
#include "foundation/PlatformServices.h"
#include "foundation/TempArrayFile.h"
#include "frontend/BigIntArray64.h"

// The pool slots; only the first ourPoolSize of them are searched or filled.
BufferDescriptor32 BigIntArray32::ourAllBuffers[BigIntArray32::kPoolSize];
int BigIntArray32::ourPoolSize = BigIntArray32::kPoolSize;
// Incremented on every page access; a descriptor's stamp records the access count at its last hit.
int64_t BigIntArray32::ourStamp = 0;
int BigIntArray32::ourMappedBufferCount = 0;
int BigIntArray32::ourPageMisses = 0;

namespace {

// Allocated and never freed, so both stay usable for as long as the process runs.
std::mutex* ourTempDirLock = new std::mutex();
KString* ourTempDirectory = new KString("");

}  // namespace

KLock& BigIntArray32::swapLock() {
  static KLock* lock = new KLock();  // never destroyed, like every KLock
  return *lock;
}

void BigIntArray32::setTempDirectory(const KString& directory) {
  std::lock_guard<std::mutex> holder(*ourTempDirLock);
  *ourTempDirectory = directory;
}

KString BigIntArray32::getTempDirectory() {
  std::lock_guard<std::mutex> holder(*ourTempDirLock);
  return *ourTempDirectory;
}

// Makes the file and gives it one reserved page, so a new array's page count starts at 1.
BigIntArray32::BigIntArray32(const KString& name, int unused)
    : myHandle(-1),
      myPageCount(0),
      myDefaultValue(0),
      myPageDebug(DebugSwitches::isDebug("pages")),
      myName(name),
      myMappedPageCount(0),
      myMappedPageLimit(-1) {
  (void)unused;
  myMappedPages.reserve(10);
  openFile();
  try {
    setFileLength(1);
  } catch (...) {
    // A throwing constructor runs no destructor, so the file just opened is closed and removed
    // here before the exception moves on.
    discardTempArrayFile(myHandle, myFileName);
    throw;
  }
}

BigIntArray32::~BigIntArray32() {
  // Unmaps first so that no pool slot still points at this array once it is gone.
  unmapArray("~");
  discardTempArrayFile(myHandle, myFileName);
}

void BigIntArray32::openFile() {
  KString error;
  int fd = openPrivateTempArrayFile(getTempDirectory(), KString("cvptmp") + cvp_getpid() + "_" + myName,
                                    kMaxFileTries, &myFileName, &error);
  if (fd < 0) throw TempFileException{error};
  myHandle = fd;
}

void BigIntArray32::setFileLength(int pageCount) {
  // Every mapped page of this array is released before the file's length changes.
  unmapArray("SET_LENGTH");
  // Reserved, not just sized: pages of a sparse file could fail to find
  // disk space only when written through a mapping, which is a SIGBUS.
  if (!reserveTempArrayFile(myHandle, static_cast<int64_t>(pageCount) * PAGE_SIZE_BYTES)) {
    // The page count is left alone, so it still matches the file on failure.
    throw LowDiskSpaceException();
  }
  myPageCount = pageCount;
}

void BigIntArray32::setPoolSize(int slots) {
  KASSERT(slots >= 1 && slots <= kPoolSize && ourMappedBufferCount == 0);
  ourPoolSize = slots;
}

int BigIntArray32::findLatestUsedSlot() {
  int best = -1;
  for (int i = 0; i < ourPoolSize; i++) {
    // Despite the name, this keeps the mapped slot with the smallest stamp, the one accessed
    // longest ago.
    if (ourAllBuffers[i].isMapped() && (best < 0 || ourAllBuffers[i].myStamp < ourAllBuffers[best].myStamp)) best = i;
  }
  return best;
}

void BigIntArray32::printUsageStatistics() {
  std::unordered_map<std::string, int> counts(100);
  for (const BufferDescriptor32& d : ourAllBuffers) {
    // Counts are keyed by array name, so arrays sharing a name are added together.
    if (d.isMapped()) counts[d.myOwner->myName.c_str()]++;
  }
  for (const auto& entry : counts) Logger::message(KString(entry.first.c_str()) + " -> " + entry.second);
  Logger::message("------------------");
}

BufferDescriptor32* BigIntArray32::ownLeastRecentlyUsed() const {
  BufferDescriptor32* best = nullptr;
  for (BufferDescriptor32* d : myMappedPages) {
    if (d != nullptr && (best == nullptr || d->myStamp < best->myStamp)) best = d;
  }
  return best;
}

int* BigIntArray32::getBuffer(int64_t index) {
  KASSERT_TEXT(index >= 0, "index >= 0");
  int page = pageOf(index);
  // A failed growth leaves the array as it was (page count and file agree),
  // so it stays usable for the pages it has.
  if (page >= myPageCount) setFileLength(page + 1);
  return mappedPage(page);
}

void BigIntArray32::readWithinPage(int64_t index, int count, int* out) const {
  KASSERT_TEXT(index >= 0, "index >= 0");
  int page = pageOf(index);
  if (page >= myPageCount) {
    std::fill(out, out + count, 0);
  } else {
    std::memcpy(out, mappedPage(page) + index % kPageInts, sizeof(int) * count);
  }
}

int* BigIntArray32::mappedPage(int page) const {
  ourStamp++;
  // Hit: the page is already mapped; refreshing its stamp moves it to the back of the eviction
  // order.
  if (page < static_cast<int>(myMappedPages.size()) && myMappedPages[page] != nullptr) {
    BufferDescriptor32* d = myMappedPages[page];
    KASSERT_TEXT(d->myBuffer, "descriptor->myBuffer");
    d->myStamp = ourStamp;
    return d->myBuffer;
  }
  int slot;
  // Pool full: the least recently stamped slot of any array is emptied and reused for this page.
  if (ourMappedBufferCount >= ourPoolSize) {
    slot = findLatestUsedSlot();
    KASSERT_TEXT(slot != -1, "slot != -1");
    ourPageMisses++;
    if (myPageDebug) {
      Logger::message(KString("miss (page limit) ") + myName + " " + ourPageMisses + ":");
      printUsageStatistics();
    }
    ourAllBuffers[slot].unmapBuffer();
  } else {
    slot = -1;
    // Otherwise the first free slot is taken.
    for (int i = 0; i < ourPoolSize; i++) {
      if (!ourAllBuffers[i].isMapped()) {
        slot = i;
        break;
      }
    }
    if (myPageDebug) {
      Logger::message(KString("mapping ") + myName + ":");
      printUsageStatistics();
    }
  }
  KASSERT_TEXT(slot != -1, "slot != -1");
  BufferDescriptor32* descriptor = &ourAllBuffers[slot];
  KASSERT_TEXT(!descriptor->isMapped(), "!descriptor->isMapped()");
  // Mapping can fail even with a free slot; each retry unmaps one more page anywhere in the pool.
  // std::bad_alloc is thrown only when nothing mapped is left to give up.
  while (!descriptor->mapBuffer(this, page)) {
    int victim = findLatestUsedSlot();
    if (victim < 0) throw std::bad_alloc();
    ourPageMisses++;
    if (myPageDebug) Logger::message(KString("miss (2) ") + myName + " " + ourPageMisses);
    ourAllBuffers[victim].unmapBuffer();
  }
  return descriptor->myBuffer;
}

bool BufferDescriptor32::mapBuffer(const BigIntArray32* array, int page) {
  // When this array has a limit of 1 or more, its own oldest pages are unmapped until it is below
  // the limit, whatever the state of the pool.
  while (array->myMappedPageLimit >= 1 && array->myMappedPageCount >= array->myMappedPageLimit) {
    BufferDescriptor32* own = array->ownLeastRecentlyUsed();
    KASSERT_TEXT(own, "descriptorToUnmap");
    own->unmapBuffer();
  }
  int delta = 0;
  int64_t mappedSize = 0;
  void* address = MemAllocator::map(array->myHandle, static_cast<int64_t>(page) * BigIntArray32::PAGE_SIZE_BYTES,
                                    BigIntArray32::PAGE_SIZE_BYTES, &delta, &mappedSize, true);
  if (address == nullptr) return false;
  KASSERT_TEXT(delta == 0, "delta == 0");
  KASSERT_TEXT(mappedSize == BigIntArray32::PAGE_SIZE_BYTES, "myBufferToUnmapSize == BigIntArray32::PAGE_SIZE_BYTES");
  myBuffer = static_cast<int*>(address);
  myMappedAddress = address;
  myBufferToUnmapSize = mappedSize;
  myPage = page;
  myOwner = array;
  myStamp = 0;
  // myMappedPages grows to the highest page ever mapped and never shrinks, which is what
  // writeArray and getArraySizeOnDisk count.
  if (static_cast<int>(array->myMappedPages.size()) <= page) array->myMappedPages.resize(page + 1, nullptr);
  array->myMappedPages[page] = this;
  array->myMappedPageCount++;
  BigIntArray32::ourMappedBufferCount++;
  return true;
}

void BufferDescriptor32::unmapBuffer() {
  if (!isMapped()) return;
  // The owner's entry is cleared before myOwner is dropped; afterwards the owner no longer sees
  // this slot.
  myOwner->myMappedPages[myPage] = nullptr;
  myOwner->myMappedPageCount--;
  myOwner = nullptr;
  MemAllocator::unmap(myMappedAddress, myBufferToUnmapSize);
  myBuffer = nullptr;
  myMappedAddress = nullptr;
  BigIntArray32::ourMappedBufferCount--;
}

void BigIntArray32::setMappedPageCountLimit(int limit) {
  if (myPageDebug) {
    Logger::message(KString("changing page count limit: ") + myName + " " + myMappedPageLimit + " -> " + limit);
  }
  myMappedPageLimit = limit;
}

void BigIntArray32::setDefaultValue(int64_t size, int value) {
  myDefaultValue = value;
  if (size > 0) {
    set(size - 1, value);
    // Fills page by page. With 131,072 ints per page and size 200,000, the first pass fills all of
    // page 0. The second fills page 1 from 0 to (199,999 % 131,072) + 1 = 68,928.
    for (int64_t i = 0; i < size;) {
      int* page = getBuffer(i);
      int64_t end = std::min(size, (i / kPageInts + 1) * kPageInts);
      std::fill(page + i % kPageInts, page + (end - 1) % kPageInts + 1, value);
      i = end;
    }
  }
  // Leaves no page of this array holding a pool slot after the fill.
  unmapArray("FILLED WITH DEFAULT VALUE");
}

void BigIntArray32::unmapArray(const char* label) const {
  if (myPageDebug) Logger::message(KString("unmapping array ") + myName + " " + label);
  for (BufferDescriptor32* d : myMappedPages) {
    if (d != nullptr) d->unmapBuffer();
  }
}

void BigIntArray32::writeArray(AbstractWriter& writer) const {
  // Every page up to the highest ever mapped: a page in between that was
  // never written is zeros in the file, and is written as such.
  int pages = static_cast<int>(myMappedPages.size());
  for (int page = 0; page < pages; page++) {
    int64_t first = int64_t(page) * kPageInts;
    // Each page is a record of first index, end index (exclusive) and its 131,072 values; a pair
    // of -1 ends the list.
    writer.writeInt(static_cast<int>(first));
    writer.writeInt(static_cast<int>(first + kPageInts));
    // Writing touches no page, so the page stays mapped while it is written.
    writeIntRun(writer, mappedPage(page), kPageInts);
  }
  writer.writeInt(-1);
  writer.writeInt(-1);
}

int64_t BigIntArray32::getArraySizeOnDisk() const {
  // 8 bytes for the closing -1 pair, then per page two index ints plus the page's ints. Three
  // pages take 8 + 4 × 131,074 × 3 = 1,572,896 bytes.
  return 8 + int64_t(4) * (kPageInts + 2) * static_cast<int64_t>(myMappedPages.size());
}

int BigIntArrayIterator32::next() {
  if (myBufferPosition == myBufferCount) {
    // The refill stops at the page end, at the range end and at 1024, whichever is first. At
    // position 131,000 only 72 ints remain in the page, so 72 are copied.
    int64_t inPage = BigIntArray32::kPageInts - myPosition % BigIntArray32::kPageInts;
    int count = static_cast<int>(std::min<int64_t>(std::min(inPage, myEnd - myPosition), 1024));
    myArray->readWithinPage(myPosition, count, myBuffer);
    myPosition += count;
    myBufferPosition = 0;
    myBufferCount = count;
  }
  return myBuffer[myBufferPosition++];
}
