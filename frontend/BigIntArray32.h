#ifndef CVP_FRONTEND_BIGINTARRAY32_H
#define CVP_FRONTEND_BIGINTARRAY32_H

// File-backed int arrays for builds with little address space: each array
// lives in a temporary file of its own and is mapped page by page (131,072
// ints, 512 KiB per page). The mapped pages come from one process-wide pool
// of 1400 that hands out the least recently used page again, and a single
// array can be capped below that. Written to a snapshot, such an array looks
// exactly like a BigIntArray64.h array with 131,072-int pages.
//
// Temporary files: "<dir>/cvp-<uid>/cvptmp<pid>_<name><n>.ta". The
// directory cvp-<uid> below the chosen temporary directory (the front end's,
// else /tmp) is ours alone: created 0700, and used only when it is a real
// directory owned by us that nobody else can enter, so a directory or file
// planted by another user is never used. Files are created exclusively,
// 0600, with a bounded number of names tried. File space is reserved when
// the file grows (posix_fallocate), so a full disk is an error at growth
// (LowDiskSpaceException), never a SIGBUS when a mapped page is written.
//
// A buffer returned by getBuffer stays valid only until the next page
// access of any array, which may evict it. Reading an element beyond the
// file gives 0 (what new file space holds) without growing the file, so a
// scan of a column never takes disk space; only writes grow it.
//
// Thread contract: the pool is process-wide and unlocked here; every user
// holds swapLock() for the whole of its work. The pool's bookkeeping is
// mutable: reading an element changes which pages are mapped, never a value.

#include <climits>
#include <cstdint>
#include <vector>

#include "foundation/KLock.h"
#include "foundation/KString.h"

class AbstractWriter;
class BigIntArray32;

// The file could not be grown (the disk is full).
struct LowDiskSpaceException {};

// No temporary file could be made; reason says why.
struct TempFileException {
  KString reason;
};

struct BufferDescriptor32 {
  int* myBuffer = nullptr;
  void* myMappedAddress = nullptr;
  int64_t myBufferToUnmapSize = 0;
  int myPage = -1;
  const BigIntArray32* myOwner = nullptr;
  int64_t myStamp = 0;

  bool isMapped() const { return myBuffer != nullptr; }
  // False when the page could not be mapped (the slot stays free).
  bool mapBuffer(const BigIntArray32* array, int page);
  void unmapBuffer();
};

class BigIntArray32 {
 public:
  static constexpr int PAGE_SIZE_BYTES = 0x80000;
  static constexpr int kPageInts = PAGE_SIZE_BYTES / 4;
  static constexpr int kPoolSize = 1400;
  // Names tried for a new file before giving up.
  static constexpr int kMaxFileTries = 1000;

  // Throws TempFileException or LowDiskSpaceException.
  BigIntArray32(const KString& name, int unused);
  ~BigIntArray32();
  BigIntArray32(const BigIntArray32&) = delete;
  BigIntArray32& operator=(const BigIntArray32&) = delete;

  // Grows the file when index lies beyond it (LowDiskSpaceException), and
  // throws std::bad_alloc when no page can be mapped at all.
  int* getBuffer(int64_t index);
  int get(int64_t index) const {
    return pageOf(index) < myPageCount ? mappedPage(pageOf(index))[index % kPageInts] : 0;
  }
  void set(int64_t index, int value) { getBuffer(index)[index % kPageInts] = value; }
  // Copies count elements from index on, all within index's page.
  void readWithinPage(int64_t index, int count, int* out) const;

  void setMappedPageCountLimit(int limit);
  // Elements 0 .. size - 1 become value (written, so the file gets its final
  // length at once); the default itself is not stored in the file.
  void setDefaultValue(int64_t size, int value);
  int getDefaultValue() const { return myDefaultValue; }
  void unmapArray(const char* label) const;

  void writeArray(AbstractWriter& writer) const;
  int64_t getArraySizeOnDisk() const;
  // False when a page writeArray writes reaches past the int indexes of the
  // record format (its end index would be 2^31 or more).
  bool fitsRecordIndexes() const { return int64_t(myMappedPages.size()) * kPageInts <= INT32_MAX; }

  const KString& getFileName() const { return myFileName; }
  const KString& getName() const { return myName; }
  int getPageCount() const { return myPageCount; }
  int getMappedPageCount() const { return myMappedPageCount; }

  // The mapped slot with the smallest stamp in the pool, -1 when none.
  static int findLatestUsedSlot();
  static void printUsageStatistics();
  static int getPageMisses() { return ourPageMisses; }
  static int getMappedBufferCount() { return ourMappedBufferCount; }
  // The slots of the pool in use, 1 .. kPoolSize (kPoolSize at start): tests
  // make it small to see a storage many times larger than the pool. Only
  // while no page is mapped.
  static void setPoolSize(int slots);
  static int getPoolSize() { return ourPoolSize; }
  static KLock& swapLock();
  // The directory below which the private directory is made; empty: /tmp.
  static void setTempDirectory(const KString& directory);
  static KString getTempDirectory();

 private:
  friend struct BufferDescriptor32;

  static int pageOf(int64_t index) { return static_cast<int>(index / kPageInts); }
  void openFile();
  void setFileLength(int pageCount);
  // The page mapped (evicting another when the pool or this array's limit
  // is full); the page lies within the file.
  int* mappedPage(int page) const;
  BufferDescriptor32* ownLeastRecentlyUsed() const;

  int myHandle;
  KString myFileName;
  int myPageCount;
  mutable std::vector<BufferDescriptor32*> myMappedPages;
  int myDefaultValue;
  bool myPageDebug;
  KString myName;
  mutable int myMappedPageCount;
  int myMappedPageLimit;

  static BufferDescriptor32 ourAllBuffers[kPoolSize];
  static int ourPoolSize;
  static int64_t ourStamp;
  static int ourMappedBufferCount;
  static int ourPageMisses;
};

// Sequential reader of [from, to) that copies up to 1024 ints at a time, so
// the pool is asked once per refill, and what the reader's caller does with
// each value (other arrays' pages) cannot evict the page being read.
class BigIntArrayIterator32 {
 public:
  BigIntArrayIterator32(const BigIntArray32* array, int64_t from, int64_t to)
      : myArray(array), myPosition(from), myEnd(to), myBufferPosition(0), myBufferCount(0) {}
  bool hasNext() const { return myBufferPosition < myBufferCount || myPosition < myEnd; }
  int next();

 private:
  const BigIntArray32* myArray;
  int64_t myPosition;
  int64_t myEnd;
  int myBuffer[1024];
  int myBufferPosition;
  int myBufferCount;
};

// Calls visit(element) for the elements [index, end) in order (the
// file-backed counterpart of the paged arrays' run walk).
template <typename Visit>
void forEachInRun(const BigIntArray32& array, int64_t index, int64_t end, Visit visit) {
  BigIntArrayIterator32 it(&array, index, end);
  while (it.hasNext()) visit(it.next());
}

#endif
