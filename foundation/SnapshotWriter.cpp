#include "foundation/SnapshotWriter.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/KAssert.h"

SnapshotWriter::SnapshotWriter(int fd, int capacity, bool thirtyTwoBitOIDs)
    : AbstractWriter(capacity, thirtyTwoBitOIDs), mySink(fd, ByteSink::kFile) {}

SnapshotWriter::~SnapshotWriter() { flush(); }

void SnapshotWriter::flush() {
  mySink.put(getBuffer(), getBufferedCount());
  setErrorFromSink(mySink);
  clearBuffer();
}

int64_t SnapshotWriter::position() {
  flush();
  off_t position = lseek(getFileDescriptor(), 0, SEEK_CUR);
  if (position < 0) {
    mySink.fail(errno);
    setErrorFromSink(mySink);
    return -1;
  }
  return (int64_t)position;
}

void SnapshotWriter::writeAt(const void* bytes, int count, int64_t position) {
  flush();
  if (position < 0) return;  // from a failed position(): the failure is kept
  mySink.putAt(bytes, count, position);
  setErrorFromSink(mySink);
}

void SnapshotWriter::moveDown(int64_t from, int64_t to, int64_t count) {
  flush();
  if (from < 0 || to < 0) return;  // from a failed position(): the failure is kept
  mySink.moveDown(from, to, count);
  setErrorFromSink(mySink);
}

void SnapshotWriter::cutAt(int64_t position) {
  flush();
  if (position < 0) return;
  mySink.cutAt(position);
  setErrorFromSink(mySink);
}

bool SnapshotWriter::readAt(void* bytes, int count, int64_t position) {
  flush();
  if (position < 0) return false;  // from a failed position(): the failure is kept
  bool read = mySink.getAt(bytes, count, position);
  setErrorFromSink(mySink);
  return read;
}

SnapshotWriter::Region::Region(SnapshotWriter& owner, int64_t start, int capacity)
    : AbstractWriter(capacity, owner.isThirtyTwoBitOIDs()), myOwner(owner), myStart(start), myFlushedEnd(start) {}

SnapshotWriter::Region::~Region() { flush(); }

void SnapshotWriter::Region::flush() {
  int count = getBufferedCount();
  // A start from a failed position(): nothing goes out, the failure is kept.
  if (count > 0 && myStart >= 0) {
    myOwner.mySink.putAt(getBuffer(), count, myFlushedEnd);
    myOwner.setErrorFromSink(myOwner.mySink);
  }
  myFlushedEnd += count;
  clearBuffer();
}

SnapshotWriter::Counter::Counter(SnapshotWriter& writer, bool eightBytes)
    : myWriter(writer), myPosition(-1), myValue(0), myEightBytes(eightBytes), myCommited(false) {
  myPosition = myWriter.position();
  if (myEightBytes) {
    myWriter.writeLong(0);
  } else {
    myWriter.writeInt(0);
  }
}

SnapshotWriter::Counter::~Counter() { KASSERT_TEXT(myCommited, "myCommited"); }

void SnapshotWriter::Counter::commit() {
  KASSERT_TEXT(!myCommited, "!myCommited");
  myCommited = true;
  myWriter.flush();
  if (myPosition < 0) return;  // not seekable: the failure is already kept
  unsigned char bytes[8];
  uint64_t u = (uint64_t)myValue;
  int size = myEightBytes ? 8 : 4;
  for (int i = 0; i < size; i++) bytes[i] = (unsigned char)(u >> (8 * i));
  // pwrite leaves the file offset at the end of the file, where writing
  // continues.
  myWriter.mySink.putAt(bytes, size, myPosition);
  myWriter.setErrorFromSink(myWriter.mySink);
}
