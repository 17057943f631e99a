#ifndef CVP_FOUNDATION_HELDSTREAM_H
#define CVP_FOUNDATION_HELDSTREAM_H

// An AbstractWriter that keeps the whole stream in memory, to be sent later.
//
// The table stream is encoded under ourLock (the tables must not change
// while they are read), but a front end that stops reading would then hold
// ourLock, and with it every class load of the application, for as long as
// it does not read. Encoding into memory under the lock and sending after
// it is released costs one copy of the stream and keeps every send outside
// ourLock.
//
// Bytes are kept in chunks of the buffer's size, so growing never copies
// what is held. A failed allocation is the stream's error ("Not enough
// memory"); nothing more is held after it.

#include "foundation/KVector.h"
#include "foundation/AbstractWriter.h"

class SocketWriter;

class HeldStream : public AbstractWriter {
 public:
  static constexpr int kChunkSize = 1 << 20;

  explicit HeldStream(int chunkSize = kChunkSize);
  ~HeldStream() override;

  // Moves the buffered bytes into a new chunk.
  void flush() override;

  // Sends everything held, in order, through out (after what out has
  // buffered). out keeps the first failure of either.
  void sendTo(SocketWriter& out);

  int64_t getHeldSize() const { return myHeldSize; }

 private:
  KVector<unsigned char*> myChunks;
  KVector<int> myChunkSizes;
  int64_t myHeldSize;
};

#endif
