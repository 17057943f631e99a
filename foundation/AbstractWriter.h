#ifndef CVP_FOUNDATION_ABSTRACTWRITER_H
#define CVP_FOUNDATION_ABSTRACTWRITER_H

// The buffered byte sink behind every binary output: snapshot files, the
// incremental table stream, table writing. Tests capture output through it.
//
// Byte order: the formats are little-endian whatever the host, so values are
// taken apart with shifts and never copied from memory. A value may be split
// across two flushes; readers see a plain byte stream.
//
// Failures: the caller never stops on a failed write (a snapshot is
// written to the end, which is cheap once nothing goes out); the writer
// keeps the text of the first failure, which the owner reads with
// getError() after the last flush. Later failures do not replace it.
//
// No lock: one writer serves one snapshot or one transfer, on one thread.

#include <cstdint>

#include "foundation/KAssert.h"

// The one loop through which the file and socket writers and the progress
// records hand bytes to a descriptor, with one error rule: a short write
// goes on with the rest, EINTR is retried, and the first failure ends the
// sink for good. After a failure nothing more is written, because a file or
// stream with a gap in the middle is worse than one that stops: a reader
// would take the bytes after the gap for the ones it lost.
//
// With an idle timeout (sockets only), a peer that accepts nothing for that
// long fails the sink with kTimedOut instead of blocking the writer: the
// front end can stop reading, and the profiled application must not wait
// for it. The time counts from the last byte the peer took, so a slow
// reader that keeps reading is never cut off.
class ByteSink {
 public:
  enum Kind { kFile, kSocket };
  // Error numbers beside errno values.
  static constexpr int kNothingWritten = -1;  // write() took 0 bytes
  static constexpr int kTimedOut = -2;        // the idle timeout passed

  explicit ByteSink(int fd, Kind kind = kFile, int idleTimeoutMs = -1)
      : myFd(fd), myKind(kind), myIdleTimeoutMs(idleTimeoutMs), myErrorNumber(0) {}

  // Writes all count bytes, or nothing once the sink has failed. False when
  // the sink has failed (now or before).
  bool put(const void* bytes, int count);
  // The same at a file position (pwrite); the file offset does not move.
  bool putAt(const void* bytes, int count, int64_t position);
  // Files only: copies count bytes of the file from position from to the
  // lower position to (the two ranges may overlap), chunk by chunk through
  // a buffer of its own; the file offset does not move. False when the sink
  // has failed (now or before).
  bool moveDown(int64_t from, int64_t to, int64_t count);
  // Files only: the file ends at position, and the next put goes there.
  bool cutAt(int64_t position);
  // Files only: reads exactly count bytes at a file position (pread); the
  // file offset does not move. False, with the failure recorded, otherwise.
  bool getAt(void* bytes, int count, int64_t position);
  // Records a failure that happened outside put (e.g. a failed lseek on the
  // same descriptor), unless one is recorded already.
  void fail(int errorNumber) {
    if (myErrorNumber == 0) myErrorNumber = errorNumber;
  }

  bool failed() const { return myErrorNumber != 0; }
  // 0, an errno value, kNothingWritten or kTimedOut.
  int getErrorNumber() const { return myErrorNumber; }
  int getIdleTimeoutMs() const { return myIdleTimeoutMs; }
  int getFileDescriptor() const { return myFd; }

  // The English text of a failure of this sink (see describeErrorNumber);
  // the timeout names its length.
  void describeError(char* out, int size) const;

 private:
  bool loop(const unsigned char* bytes, int count, int64_t position);
  // Waits until fd takes bytes again: 0, or kTimedOut after the idle
  // timeout, or poll's errno.
  int waitWritable();

  int myFd;
  Kind myKind;
  int myIdleTimeoutMs;
  int myErrorNumber;
};

// A fixed English text for an errno value, so that a reported failure does
// not depend on the process's locale (the JVM sets it from the
// environment); the C library's text only for numbers the table lacks.
const char* describeErrorNumber(int errorNumber, char* buffer, int size);

class AbstractWriter {
 public:
  AbstractWriter(int capacity, bool thirtyTwoBitOIDs);
  // Only frees the buffer: flushing here would call a concrete writer's
  // flush after that writer is already destroyed, so each concrete writer
  // flushes in its own destructor.
  virtual ~AbstractWriter();

  AbstractWriter(const AbstractWriter&) = delete;
  AbstractWriter& operator=(const AbstractWriter&) = delete;

  // Empties the buffer to the destination.
  virtual void flush() = 0;

  void writeByte(int v) {
    if (myNumberOfBufferedChars == myCapacity) flushFull();
    myBuffer[myNumberOfBufferedChars++] = (unsigned char)v;
  }

  void writeShort(int v) {
    if (myCapacity - myNumberOfBufferedChars >= 2) {
      unsigned char* p = myBuffer + myNumberOfBufferedChars;
      p[0] = (unsigned char)v;
      p[1] = (unsigned char)(v >> 8);
      myNumberOfBufferedChars += 2;
    } else {
      writeByte(v);
      writeByte(v >> 8);
    }
  }

  void writeInt(int v) {
    if (myCapacity - myNumberOfBufferedChars >= 4) {
      putInt(myBuffer + myNumberOfBufferedChars, v);
      myNumberOfBufferedChars += 4;
    } else {
      uint32_t u = (uint32_t)v;
      writeByte((int)(u & 0xff));
      writeByte((int)((u >> 8) & 0xff));
      writeByte((int)((u >> 16) & 0xff));
      writeByte((int)((u >> 24) & 0xff));
    }
  }

  // The low 32 bits as writeInt, then the high 32 bits.
  void writeLong(int64_t v) {
    uint64_t u = (uint64_t)v;
    writeInt((int)(uint32_t)u);
    writeInt((int)(uint32_t)(u >> 32));
  }

  // 4 bytes (the low 32 bits) with 32-bit object ids, else 8.
  void writeOID(int64_t oid) {
    if (myThirtyTwoBitOIDs) {
      writeInt((int)(uint32_t)(uint64_t)oid);
    } else {
      writeLong(oid);
    }
  }

  void writeFloat(float f);
  void writeDouble(double d);

  // null: the int -1 only; otherwise the int byte length and the bytes,
  // without terminator.
  void writeString(const char* s);

  // The int length, then the low 16 bits of each character, low byte first.
  void writeWString(int length, const wchar_t* chars);

  // An array of Java primitives, typeLetter being its JNI signature letter
  // (Z B C S I F J D), each element in little-endian order. Any other letter
  // writes nothing and answers false; count <= 0 writes nothing.
  bool writePrimitives(const void* data, int typeLetter, int count);

  // Appends raw bytes (already in their final byte order).
  void writeBytes(const void* data, int count);

  // Room for count more bytes without a flush: returns where they go and
  // counts them as written, so the caller must fill all of them before the
  // next write. Null (nothing counted) when the buffer lacks the room; the
  // checked writes then take over, flushing as usual, so the bytes and the
  // flush boundaries are the same either way.
  unsigned char* claim(int count) {
    if (myCapacity - myNumberOfBufferedChars < count) return nullptr;
    unsigned char* p = myBuffer + myNumberOfBufferedChars;
    myNumberOfBufferedChars += count;
    return p;
  }

  // v's 4 bytes at p, least significant first.
  __attribute__((always_inline)) static void putInt(unsigned char* p, int v) {
    uint32_t u = (uint32_t)v;
    p[0] = (unsigned char)u;
    p[1] = (unsigned char)(u >> 8);
    p[2] = (unsigned char)(u >> 16);
    p[3] = (unsigned char)(u >> 24);
  }

  // The first failure's text, or null when every write succeeded so far.
  const char* getError() const { return myError; }
  bool isThirtyTwoBitOIDs() const { return myThirtyTwoBitOIDs; }
  int getCapacity() const { return myCapacity; }
  int getBufferedCount() const { return myNumberOfBufferedChars; }

 protected:
  // Keeps text as the first failure unless one is already kept.
  void setError(const char* text);
  // Keeps the text of the system error number (English where known).
  void setErrorFromErrno(int errorNumber);
  // Keeps the text of sink's failure, when it has one.
  void setErrorFromSink(const ByteSink& sink);

  const unsigned char* getBuffer() const { return myBuffer; }
  void clearBuffer() { myNumberOfBufferedChars = 0; }

 private:
  void flushFull();

  int myCapacity;
  bool myThirtyTwoBitOIDs;
  unsigned char* myBuffer;
  int myNumberOfBufferedChars;
  char* myError;
};

// Writes into bytes claimed from an AbstractWriter (claim), with the
// writer's byte order but no room check per value: for rows whose size is
// known before they are written. A row that holds a text has no fixed size,
// so texts never reach claimed bytes.
//
// The writes are forced inline: at -O2 GCC keeps them as calls, which costs
// more than the stores they make.
class ClaimedBytes {
 public:
  explicit ClaimedBytes(unsigned char* start) : myNext(start) {}

  __attribute__((always_inline)) void writeInt(int v) {
    AbstractWriter::putInt(myNext, v);
    myNext += 4;
  }
  __attribute__((always_inline)) void writeLong(int64_t v) {
    uint64_t u = (uint64_t)v;
    writeInt((int)(uint32_t)u);
    writeInt((int)(uint32_t)(u >> 32));
  }
  void writeString(const char*) { KASSERT_TEXT(false, "a text in a fixed-size row"); }
  const unsigned char* next() const { return myNext; }

 private:
  unsigned char* myNext;
};

#endif
