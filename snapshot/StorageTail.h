#ifndef CVP_SNAPSHOT_STORAGETAIL_H
#define CVP_SNAPSHOT_STORAGETAIL_H

// What the snapshot writer needs of a front-end object storage (the heap
// graph the front end holds in native memory, see frontend/ObjectStorage.h)
// to append it to a snapshot file. The storage lives in a layer above the
// writer, so the writer sees it through this interface.
//
// In the file: after the user-table descriptions, the object-count record
//   byte 25 | int32 objects held | int32 0 (strings) | int32 0 (allocations)
// and after the tables
//   byte 44 | int32 array count | the arrays, each in the array record
//   format (frontend/BigIntArray64.h)

#include <atomic>
#include <cstdint>

class AbstractWriter;

class SnapshotStorageTail {
 public:
  virtual ~SnapshotStorageTail() = default;
  // Objects held, not counting the unused index 0.
  virtual int getStoredObjectCount() const = 0;
  virtual int getArrayCount() const = 0;
  // Bytes writeArrays will write.
  virtual int64_t getArraysSizeOnDisk() const = 0;
  // The name of the first array that the format cannot hold (an element
  // index of 2^31 - 1 or more, where the page records' int end index would
  // wrap), or null when every array fits. A storage that gets one is not
  // written at all.
  virtual const char* findArrayPastRecordIndexes() const = 0;
  virtual void writeArrays(AbstractWriter& writer) const = 0;
};

// The file offset at which the arrays being written will end, while the
// writer appends a storage; 0 at all other times. Polled by the front end
// from another thread for its progress bar.
extern std::atomic<int64_t> ourIndexFileFullLength;

#endif
