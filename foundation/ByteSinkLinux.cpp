// The POSIX forms of the byte sink's writes (file descriptors and sockets)
// and of error texts; the Windows forms are in platform/windows/.

#include "foundation/AbstractWriter.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

bool ByteSink::getAt(void* bytes, int count, int64_t position) {
  unsigned char* p = static_cast<unsigned char*>(bytes);
  while (count > 0 && myErrorNumber == 0) {
    ssize_t n = ::pread(myFd, p, (size_t)count, (off_t)position);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
      break;
    }
    if (n == 0) {
      fail(EIO);  // the bytes to read are not in the file
      break;
    }
    p += n;
    count -= (int)n;
    position += n;
  }
  return myErrorNumber == 0;
}

bool ByteSink::cutAt(int64_t position) {
  if (myErrorNumber != 0) return false;
  int result;
  do {
    result = ::ftruncate(myFd, (off_t)position);
  } while (result != 0 && errno == EINTR);
  if (result != 0 || ::lseek(myFd, (off_t)position, SEEK_SET) < 0) fail(errno);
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

