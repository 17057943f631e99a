#include "foundation/SnapshotWriter.h"

#include <errno.h>
#include <unistd.h>

#include "foundation/KAssert.h"

SnapshotWriter::SnapshotWriter(int fd, int capacity, bool thirtyTwoBitOIDs)
    : AbstractWriter(capacity, thirtyTwoBitOIDs), myFd(fd) {}

SnapshotWriter::~SnapshotWriter() { flush(); }

void SnapshotWriter::flush() {
  const unsigned char* p = getBuffer();
  int left = getBufferedCount();
  while (left > 0) {
    ssize_t n = ::write(myFd, p, (size_t)left);
    if (n < 0) {
      if (errno == EINTR) continue;
      setErrorFromErrno(errno);
      break;
    }
    if (n == 0) {
      // A regular file or pipe that accepts nothing will not accept the
      // rest either; do not spin.
      setError("Write error");
      break;
    }
    p += n;
    left -= (int)n;
  }
  clearBuffer();
}

SnapshotWriter::Counter::Counter(SnapshotWriter& writer, bool eightBytes)
    : myWriter(writer), myPosition(-1), myValue(0), myEightBytes(eightBytes), myCommited(false) {
  myWriter.flush();
  off_t position = lseek(myWriter.myFd, 0, SEEK_CUR);
  if (position < 0) myWriter.setErrorFromErrno(errno);
  myPosition = (int64_t)position;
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
  int done = 0;
  while (done < size) {
    ssize_t n = pwrite(myWriter.myFd, bytes + done, (size_t)(size - done), (off_t)(myPosition + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) {
        myWriter.setErrorFromErrno(errno);
      } else {
        myWriter.setError("Write error");
      }
      return;
    }
    done += (int)n;
  }
}
