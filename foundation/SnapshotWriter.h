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

  // Copies count bytes of the file from position from down to the lower
  // position to (flushing first); writing goes on where it was.
  void moveDown(int64_t from, int64_t to, int64_t count);

  // The file ends at position (flushing first), and writing goes on there.
  void cutAt(int64_t position);

  // Reads count bytes of the file at position (flushing first): false, with
  // the failure kept, when they are not all there.
  bool readAt(void* bytes, int count, int64_t position);

  class Region;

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

// A second stream into the same file, from a position beyond what the
// writer itself has reached: for a section whose parts arrive interleaved
// but are stored one after the other, the later parts go here while the
// earlier ones go on through the writer. Written with positioned writes
// from a buffer of its own, so the writer's position is left alone. It
// shares the writer's sink: the first failure of either ends both and is
// kept by the writer.
class SnapshotWriter::Region : public AbstractWriter {
 public:
  Region(SnapshotWriter& owner, int64_t start, int capacity = kFileBufferSize);
  ~Region() override;

  void flush() override;
  // The file position where the region's next byte goes.
  int64_t end() const { return myFlushedEnd + getBufferedCount(); }

 private:
  SnapshotWriter& myOwner;
  int64_t myStart;
  int64_t myFlushedEnd;
};

#endif
