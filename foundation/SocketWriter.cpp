#include "foundation/SocketWriter.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

SocketWriter::SocketWriter(int socket, int capacity, bool thirtyTwoBitOIDs)
    : AbstractWriter(capacity, thirtyTwoBitOIDs), mySocket(socket) {}

SocketWriter::~SocketWriter() { flush(); }

void SocketWriter::flush() {
  const unsigned char* p = getBuffer();
  int left = getError() == nullptr ? getBufferedCount() : 0;
  while (left > 0) {
    ssize_t n = ::send(mySocket, p, (size_t)left, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      setErrorFromErrno(errno);
      break;
    }
    if (n == 0) {
      setError("Write error");
      break;
    }
    p += n;
    left -= (int)n;
  }
  clearBuffer();
}
