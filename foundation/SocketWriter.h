#ifndef CVP_FOUNDATION_SOCKETWRITER_H
#define CVP_FOUNDATION_SOCKETWRITER_H

// AbstractWriter on a connected socket owned by the caller: the incremental
// table stream to the front end. Written through a ByteSink (MSG_NOSIGNAL,
// so that a peer that went away cannot kill the profiled process with
// SIGPIPE); after the first failure the stream's framing is lost, so
// nothing more is sent, and the failure's text is kept for the owner. With
// an idle timeout a peer that stops reading fails the stream.

#include "foundation/AbstractWriter.h"

class SocketWriter : public AbstractWriter {
 public:
  static constexpr int kSocketBufferSize = 8192;

  explicit SocketWriter(int socket, int capacity = kSocketBufferSize, bool thirtyTwoBitOIDs = true,
                        int idleTimeoutMs = -1);
  ~SocketWriter() override;

  void flush() override;
  // Sends bytes that were encoded elsewhere, after what is buffered.
  void sendEncoded(const unsigned char* bytes, int count);

 private:
  ByteSink mySink;
};

#endif
