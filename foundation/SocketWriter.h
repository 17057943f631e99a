#ifndef CVP_FOUNDATION_SOCKETWRITER_H
#define CVP_FOUNDATION_SOCKETWRITER_H

// AbstractWriter on a connected socket owned by the caller: the incremental
// table stream to the front end. A flush sends the whole buffer, looping on
// partial sends and EINTR, with MSG_NOSIGNAL so that a peer that went away
// cannot kill the profiled process with SIGPIPE. After the first failure the
// stream's framing is lost, so later buffers are dropped; the failure's text
// is kept for the owner.

#include "foundation/AbstractWriter.h"

class SocketWriter : public AbstractWriter {
 public:
  static constexpr int kSocketBufferSize = 8192;

  explicit SocketWriter(int socket, int capacity = kSocketBufferSize, bool thirtyTwoBitOIDs = true);
  ~SocketWriter() override;

  void flush() override;

 private:
  int mySocket;
};

#endif
