// Windows forms of the byte sink's writes (see foundation/AbstractWriter.h):
// files are C run-time descriptors, sockets Winsock sockets whose number the
// descriptor field carries.

#include <winsock2.h>
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/AbstractWriter.h"
#include "foundation/TextUtils.h"

namespace {

int64_t monotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

// Writes at a position and puts the file offset back, as pwrite leaves it.
int writeAt(int fd, const unsigned char* p, int count, int64_t position) {
  int64_t saved = _lseeki64(fd, 0, SEEK_CUR);
  if (saved < 0 || _lseeki64(fd, position, SEEK_SET) < 0) {
    return -1;
  }
  int n = _write(fd, p, static_cast<unsigned>(count));
  int error = errno;
  if (_lseeki64(fd, saved, SEEK_SET) < 0) {
    return -1;
  }
  errno = error;
  return n;
}

// Reads at a position and puts the file offset back, as pread leaves it.
int readAt(int fd, unsigned char* p, int count, int64_t position) {
  int64_t saved = _lseeki64(fd, 0, SEEK_CUR);
  if (saved < 0 || _lseeki64(fd, position, SEEK_SET) < 0) {
    return -1;
  }
  int n = _read(fd, p, static_cast<unsigned>(count));
  int error = errno;
  if (_lseeki64(fd, saved, SEEK_SET) < 0) {
    return -1;
  }
  errno = error;
  return n;
}

}  // namespace

bool ByteSink::getAt(void* bytes, int count, int64_t position) {
  unsigned char* p = static_cast<unsigned char*>(bytes);
  while (count > 0 && myErrorNumber == 0) {
    int n = readAt(myFd, p, count, position);
    if (n < 0) {
      fail(errno != 0 ? errno : EIO);
      break;
    }
    if (n == 0) {
      fail(EIO);  // the bytes to read are not in the file
      break;
    }
    p += n;
    count -= n;
    position += n;
  }
  return myErrorNumber == 0;
}

bool ByteSink::cutAt(int64_t position) {
  if (myErrorNumber != 0) return false;
  errno_t error = _chsize_s(myFd, position);
  if (error != 0) {
    fail(error);
  } else if (_lseeki64(myFd, position, SEEK_SET) < 0) {
    fail(errno != 0 ? errno : EIO);
  }
  return myErrorNumber == 0;
}

const char* describeErrorNumber(int errorNumber, char* buffer, int size) {
  const char* english = getEnglishErrorMessage(errorNumber);
  if (english != nullptr) return english;
  buffer[0] = 0;
  if (strerror_s(buffer, static_cast<size_t>(size), errorNumber) != 0 || buffer[0] == 0) {
    return "Write error";
  }
  return buffer;
}

bool ByteSink::loop(const unsigned char* p, int left, int64_t position) {
  while (left > 0 && myErrorNumber == 0) {
    int n;
    if (position >= 0) {
      n = writeAt(myFd, p, left, position);
    } else if (myKind == kSocket) {
      n = send(static_cast<SOCKET>(myFd), reinterpret_cast<const char*>(p), left, 0);
      if (n == SOCKET_ERROR) {
        int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
          error = waitWritable();
          if (error == 0) continue;
          fail(error);
        } else {
          fail(error == WSAECONNRESET || error == WSAECONNABORTED ? EPIPE : EIO);
        }
        break;
      }
    } else {
      n = _write(myFd, p, static_cast<unsigned>(left));
    }
    if (n < 0) {
      fail(errno != 0 ? errno : EIO);
      break;
    }
    if (n == 0) {
      fail(kNothingWritten);
      break;
    }
    p += n;
    left -= n;
    if (position >= 0) position += n;
  }
  return myErrorNumber == 0;
}

int ByteSink::waitWritable() {
  const int64_t deadline = myIdleTimeoutMs < 0 ? -1 : monotonicMs() + myIdleTimeoutMs;
  for (;;) {
    timeval wait = {0, 0};
    timeval* waitPointer = nullptr;
    if (deadline >= 0) {
      int64_t left = deadline - monotonicMs();
      if (left <= 0) return kTimedOut;
      wait.tv_sec = static_cast<long>(left / 1000);
      wait.tv_usec = static_cast<long>((left % 1000) * 1000);
      waitPointer = &wait;
    }
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(static_cast<SOCKET>(myFd), &writable);
    int ready = select(0, nullptr, &writable, nullptr, waitPointer);
    if (ready > 0) return 0;
    if (ready == SOCKET_ERROR) return EIO;
  }
}
