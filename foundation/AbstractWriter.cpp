#include "foundation/AbstractWriter.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/TextUtils.h"

namespace {

int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

const char* describeErrorNumber(int errorNumber, char* buffer, int size) {
  const char* english = getEnglishErrorMessage(errorNumber);
  if (english != nullptr) return english;
  buffer[0] = 0;
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(errorNumber, buffer, (size_t)size);
  return text != nullptr && text[0] != 0 ? text : "Write error";
}

bool ByteSink::put(const void* bytes, int count) {
  return loop(static_cast<const unsigned char*>(bytes), count, -1);
}

bool ByteSink::putAt(const void* bytes, int count, int64_t position) {
  KASSERT(position >= 0);
  return loop(static_cast<const unsigned char*>(bytes), count, position);
}

bool ByteSink::loop(const unsigned char* p, int left, int64_t position) {
  // With a timeout a send must not block inside the kernel: MSG_DONTWAIT
  // makes this one call non-blocking without changing the caller's socket.
  const int sendFlags = MSG_NOSIGNAL | (myIdleTimeoutMs >= 0 ? MSG_DONTWAIT : 0);
  while (left > 0 && myErrorNumber == 0) {
    ssize_t n;
    if (position >= 0) {
      n = ::pwrite(myFd, p, (size_t)left, (off_t)position);
    } else if (myKind == kSocket) {
      n = ::send(myFd, p, (size_t)left, sendFlags);
    } else {
      n = ::write(myFd, p, (size_t)left);
    }
    if (n < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) error = waitWritable();
      if (error == 0) continue;
      fail(error);
      break;
    }
    if (n == 0) {
      // A descriptor that accepts nothing will not accept the rest either;
      // do not spin.
      fail(kNothingWritten);
      break;
    }
    p += n;
    left -= (int)n;
    if (position >= 0) position += n;
  }
  return myErrorNumber == 0;
}

int ByteSink::waitWritable() {
  // Without a timeout (a non-blocking descriptor handed to a writer that
  // has none) wait as a blocking write would.
  const int64_t deadline = myIdleTimeoutMs < 0 ? -1 : monotonicMs() + myIdleTimeoutMs;
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      int64_t left = deadline - monotonicMs();
      if (left <= 0) return kTimedOut;
      wait = (int)left;
    }
    struct pollfd waitFor = {myFd, POLLOUT, 0};
    int ready = poll(&waitFor, 1, wait);
    if (ready > 0) return 0;  // writable, or an error that the next write reports
    if (ready < 0 && errno != EINTR) return errno;
  }
}

void ByteSink::describeError(char* out, int size) const {
  if (myErrorNumber == kTimedOut) {
    if (myIdleTimeoutMs % 1000 == 0) {
      snprintf(out, (size_t)size, "the receiver took nothing for %d s", myIdleTimeoutMs / 1000);
    } else {
      snprintf(out, (size_t)size, "the receiver took nothing for %d ms", myIdleTimeoutMs);
    }
  } else if (myErrorNumber == kNothingWritten || myErrorNumber == 0) {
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
  for (int i = 0; i < length; i++) writeShort((int)(chars[i] & 0xffff));
}

void AbstractWriter::writeBytes(const void* data, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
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
  if (myError != nullptr) return;
  myError = strdup(text != nullptr ? text : "Write error");
}

void AbstractWriter::setErrorFromErrno(int errorNumber) {
  if (myError != nullptr) return;
  char buffer[256];
  setError(describeErrorNumber(errorNumber, buffer, (int)sizeof(buffer)));
}

void AbstractWriter::setErrorFromSink(const ByteSink& sink) {
  if (myError != nullptr || !sink.failed()) return;
  char text[300];
  sink.describeError(text, (int)sizeof(text));
  setError(text);
}
