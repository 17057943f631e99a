/*
 * ByteSink sends bytes through loop, appending or writing at a given position, can move a region
 * of what it wrote down to a lower offset, and turns its recorded error number into text.
 * AbstractWriter collects output in a fixed buffer of myCapacity bytes and flushes it only when
 * full. Floats and doubles go out as their raw bit patterns, and strings as a length followed by
 * their bytes. The writer keeps the first error text it is given, taken directly or from an errno
 * or a failed sink.
 */
#include "foundation/AbstractWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/KAssert.h"
#include "foundation/TextUtils.h"

bool ByteSink::put(const void* bytes, int count) {
  // put passes -1 where putAt passes a position of at least zero.
  return loop(static_cast<const unsigned char*>(bytes), count, -1);
}

bool ByteSink::putAt(const void* bytes, int count, int64_t position) {
  KASSERT(position >= 0);
  return loop(static_cast<const unsigned char*>(bytes), count, position);
}

bool ByteSink::moveDown(int64_t from, int64_t to, int64_t count) {
  KASSERT(to >= 0 && to <= from && count >= 0);
  constexpr int kChunk = 1 << 20;
  // The 1 MiB chunk is allocated without throwing; if that fails, ENOMEM is recorded and nothing
  // moves. Example: a count of 2.5 MiB copies in chunks of 1, 1 and 0.5 MiB.
  std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[kChunk]);
  if (chunk == nullptr) {
    fail(ENOMEM);
    return false;
  }
  // Front to back: every chunk is read before anything lands on it, since
  // the target lies below the source.
  while (count > 0 && myErrorNumber == 0) {
    int n = count < kChunk ? (int)count : kChunk;
    // A failed read or write records an error, so the loop also stops on the next check of
    // myErrorNumber, and the result reports it.
    if (!getAt(chunk.get(), n, from) || !loop(chunk.get(), n, to)) break;
    from += n;
    to += n;
    count -= n;
  }
  return myErrorNumber == 0;
}

void ByteSink::describeError(char* out, int size) const {
  if (myErrorNumber == kTimedOut) {
    // A timeout in whole seconds is printed in seconds: 30000 gives "30 s", while 1500 stays "1500
    // ms".
    if (myIdleTimeoutMs % 1000 == 0) {
      snprintf(out, (size_t)size, "the receiver took nothing for %d s", myIdleTimeoutMs / 1000);
    } else {
      snprintf(out, (size_t)size, "the receiver took nothing for %d ms", myIdleTimeoutMs);
    }
  } else if (myErrorNumber == kNothingWritten || myErrorNumber == 0) {
    // With no real error number to describe, the generic text is used.
    snprintf(out, (size_t)size, "%s", "Write error");
  } else {
    char buffer[256];
    snprintf(out, (size_t)size, "%s", describeErrorNumber(myErrorNumber, buffer, (int)sizeof(buffer)));
  }
}

AbstractWriter::AbstractWriter(int capacity, bool thirtyTwoBitOIDs)
    : myCapacity(capacity), myThirtyTwoBitOIDs(thirtyTwoBitOIDs), myBuffer(nullptr),
      myNumberOfBufferedChars(0), myError(nullptr) {
  KASSERT(capacity > 0);
  myBuffer = new unsigned char[capacity];
}

AbstractWriter::~AbstractWriter() {
  delete[] myBuffer;
  free(myError);
}

void AbstractWriter::flushFull() {
  flush();
  KASSERT_TEXT(myNumberOfBufferedChars == 0, "myNumberOfBufferedChars == 0");
}

void AbstractWriter::writeFloat(float f) {
  uint32_t bits;
  static_assert(sizeof(bits) == sizeof(f), "IEEE 754 single");
  // memcpy reinterprets the float's bits without breaking aliasing rules, so the IEEE pattern is
  // written as an int.
  memcpy(&bits, &f, sizeof(bits));
  writeInt((int)bits);
}

void AbstractWriter::writeDouble(double d) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(d), "IEEE 754 double");
  memcpy(&bits, &d, sizeof(bits));
  writeLong((int64_t)bits);
}

void AbstractWriter::writeString(const char* s) {
  if (s == nullptr) {
    // null is framed as length -1, so a reader can tell it from an empty string, which has length
    // 0 and no bytes.
    writeInt(-1);
    return;
  }
  size_t length = strlen(s);
  // A text longer than an int can count cannot be framed; the length field
  // would lie. Such texts never reach a database (texts come from JNI
  // strings, which are shorter), so this is a broken invariant.
  KASSERT(length <= 0x7fffffff);
  writeInt((int)length);
  writeBytes(s, (int)length);
}

void AbstractWriter::writeWString(int length, const wchar_t* chars) {
  writeInt(length);
  // The length counts characters, not bytes, and each wchar_t keeps only its low 16 bits.
  for (int i = 0; i < length; i++) writeShort((int)(chars[i] & 0xffff));
}

void AbstractWriter::writeBytes(const void* data, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    // The buffer is flushed only when full and before copying, so a write that fills it exactly
    // stays buffered until the next write or flush.
    if (myNumberOfBufferedChars == myCapacity) flushFull();
    int room = myCapacity - myNumberOfBufferedChars;
    int n = count < room ? count : room;
    memcpy(myBuffer + myNumberOfBufferedChars, p, (size_t)n);
    myNumberOfBufferedChars += n;
    p += n;
    count -= n;
  }
}

bool AbstractWriter::writePrimitives(const void* data, int typeLetter, int count) {
  switch (typeLetter) {
    case 'Z':
    case 'B':
      if (count > 0) writeBytes(data, count);
      return true;
    case 'C':
    case 'S': {
      const uint16_t* v = static_cast<const uint16_t*>(data);
      for (int i = 0; i < count; i++) writeShort(v[i]);
      return true;
    }
    case 'I':
    case 'F': {
      // A float's bit pattern is written like an int's.
      const uint32_t* v = static_cast<const uint32_t*>(data);
      for (int i = 0; i < count; i++) writeInt((int)v[i]);
      return true;
    }
    case 'J':
    case 'D': {
      const uint64_t* v = static_cast<const uint64_t*>(data);
      for (int i = 0; i < count; i++) writeLong((int64_t)v[i]);
      return true;
    }
    default:
      return false;
  }
}

void AbstractWriter::setError(const char* text) {
  // Only the first error is kept; later ones are dropped.
  if (myError != nullptr) return;
  myError = strdup(text != nullptr ? text : "Write error");
}

void AbstractWriter::setErrorFromErrno(int errorNumber) {
  if (myError != nullptr) return;
  char buffer[256];
  setError(describeErrorNumber(errorNumber, buffer, (int)sizeof(buffer)));
}

void AbstractWriter::setErrorFromSink(const ByteSink& sink) {
  // Text is taken from the sink only if it failed and no error is set yet.
  if (myError != nullptr || !sink.failed()) return;
  char text[300];
  sink.describeError(text, (int)sizeof(text));
  setError(text);
}
