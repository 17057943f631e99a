// Windows forms of the byte sink's writes (see foundation/AbstractWriter.h):
// files are C run-time descriptors, sockets Winsock sockets whose number the
// descriptor field carries.
//
// Winsock has no per-call MSG_DONTWAIT, and switching the caller's socket to
// non-blocking mode (FIONBIO) would change it under the Java side, which may
// rely on its mode and has no way to read it back. So a sink with an idle
// timeout sends overlapped: the send runs on its own, the writer waits for
// its completion event at most the timeout, and a send still pending then is
// cancelled. The socket's mode is never touched. (A socket made without the
// overlapped attribute, which socket() and Java never make, would block in
// the send as it always did.)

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

// One overlapped send waits for at most this many bytes: the idle timeout
// counts from the last completed send, and a completion is the only sign of
// progress an overlapped send gives. A reader taking less than this per
// timeout (4 KiB/s at 15 s) is cut off; one that reads at all is not.
const int kOverlappedPiece = 64 * 1024;

// What a failed Winsock call means to the sink's owner.
int sinkErrorOf(int wsaError) {
  return wsaError == WSAECONNRESET || wsaError == WSAECONNABORTED || wsaError == WSAESHUTDOWN ? EPIPE : EIO;
}

// An event for one overlapped send, closed with the holder.
class SendEvent {
 public:
  SendEvent() : myEvent(WSACreateEvent()) {}
  ~SendEvent() {
    if (myEvent != WSA_INVALID_EVENT) WSACloseEvent(myEvent);
  }
  SendEvent(const SendEvent&) = delete;
  SendEvent& operator=(const SendEvent&) = delete;
  WSAEVENT get() const { return myEvent; }

 private:
  WSAEVENT myEvent;
};

// Sends up to a piece of p overlapped and waits for it at most timeoutMs:
// the bytes sent (> 0), or -1 with *op_error set (a ByteSink error number),
// or -2 when the socket is non-blocking and full (WSAEWOULDBLOCK, from a
// socket without the overlapped attribute): the caller waits with select.
int sendOverlapped(SOCKET socket, const unsigned char* p, int left, int timeoutMs, int* op_error) {
  SendEvent event;
  if (event.get() == WSA_INVALID_EVENT) {
    *op_error = EIO;
    return -1;
  }
  WSAOVERLAPPED overlapped;
  ZeroMemory(&overlapped, sizeof(overlapped));
  // The low bit keeps the completion away from a completion port the Java
  // side may have bound the socket to; only our event hears of it.
  overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event.get()) | 1);
  WSABUF buffer;
  buffer.len = static_cast<ULONG>(left < kOverlappedPiece ? left : kOverlappedPiece);
  buffer.buf = reinterpret_cast<char*>(const_cast<unsigned char*>(p));
  DWORD sent = 0;
  if (WSASend(socket, &buffer, 1, &sent, 0, &overlapped, nullptr) == 0) {
    return static_cast<int>(sent);
  }
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return -2;
  if (error != WSA_IO_PENDING) {
    *op_error = sinkErrorOf(error);
    return -1;
  }
  DWORD flags = 0;
  if (WaitForSingleObject(event.get(), static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
    // The overlapped structure and buffer must outlive the send: cancel it
    // and wait until the cancellation (or a completion that won the race)
    // has been delivered. (Only a non-IFS layered service provider on the
    // socket, which Windows has deprecated, refuses the cancellation; the
    // wait is then the send's own.)
    CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
    if (WSAGetOverlappedResult(socket, &overlapped, &sent, TRUE, &flags) && sent > 0) {
      return static_cast<int>(sent);
    }
    *op_error = ByteSink::kTimedOut;
    return -1;
  }
  if (!WSAGetOverlappedResult(socket, &overlapped, &sent, FALSE, &flags)) {
    *op_error = sinkErrorOf(WSAGetLastError());
    return -1;
  }
  return static_cast<int>(sent);
}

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
      const SOCKET socket = static_cast<SOCKET>(myFd);
      int error = 0;
      bool wouldBlock = false;
      if (myIdleTimeoutMs >= 0) {
        n = sendOverlapped(socket, p, left, myIdleTimeoutMs, &error);
        wouldBlock = n == -2;
      } else {
        n = send(socket, reinterpret_cast<const char*>(p), left, 0);
        if (n == SOCKET_ERROR) {
          error = WSAGetLastError();
          wouldBlock = error == WSAEWOULDBLOCK;
          error = sinkErrorOf(error);
        }
      }
      if (wouldBlock) {
        error = waitWritable();
        if (error == 0) continue;
      }
      if (n < 0) {
        fail(error);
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
