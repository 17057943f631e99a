#ifndef CVP_FOUNDATION_SNAPSHOTWRITER_H
#define CVP_FOUNDATION_SNAPSHOTWRITER_H

// AbstractWriter on an open file descriptor (opened and closed by the
// caller), written through a ByteSink: the first failure is kept, nothing
// more goes to the file after it, and the owner reports it once when the
// snapshot has been written to the end.

#include <cstdint>

#include "foundation/AbstractWriter.h"

class SnapshotWriter : public AbstractWriter {
 public:
  // Capacity of the writers of snapshot files.
  static constexpr int kFileBufferSize = 1 << 20;

  explicit SnapshotWriter(int fd, int capacity = kFileBufferSize, bool thirtyTwoBitOIDs = true);
  ~SnapshotWriter() override;

  void flush() override;
  int getFileDescriptor() const { return mySink.getFileDescriptor(); }

  // The file position where the next byte goes; flushes first. -1 when
  // the descriptor cannot tell (the failure is kept).
  int64_t position();

  // Overwrites count bytes at an earlier file position (flushing first);
  // writing then goes on at the end, where it was.
  void writeAt(const void* bytes, int count, int64_t position);

  // Reserves an int (or a long) in the file whose value is known only later
  // and writes it back in place on commit. Every counter is committed before
  // it is destroyed.
  class Counter {
   public:
    explicit Counter(SnapshotWriter& writer, bool eightBytes = false);
    ~Counter();
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    void add(int64_t delta) { myValue += delta; }
    int64_t getValue() const { return myValue; }
    void commit();

   private:
    SnapshotWriter& myWriter;
    int64_t myPosition;
    int64_t myValue;
    bool myEightBytes;
    bool myCommited;
  };

 private:
  ByteSink mySink;
};

#endif
