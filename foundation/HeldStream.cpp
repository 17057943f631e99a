/*
 * Collects encoded bytes in memory: each flush copies the writer's buffer into a new heap chunk,
 * and sendTo flushes and then replays every chunk in order through a SocketWriter.
 */
#include "foundation/HeldStream.h"

#include <errno.h>

#include <cstring>
#include <new>

#include "foundation/SocketWriter.h"

HeldStream::HeldStream(int chunkSize) : AbstractWriter(chunkSize, true), myChunks(16), myChunkSizes(16), myHeldSize(0) {}

HeldStream::~HeldStream() {
  for (int i = 0; i < myChunks.size(); i++) delete[] myChunks.get(i);
}

void HeldStream::flush() {
  int count = getBufferedCount();
  // Once an error is set nothing more is held, but the buffer is still cleared below.
  if (count > 0 && getError() == nullptr) {
    unsigned char* chunk = new (std::nothrow) unsigned char[count];
    if (chunk == nullptr) {
      setErrorFromErrno(ENOMEM);
    } else {
      memcpy(chunk, getBuffer(), (size_t)count);
      myChunks.add(chunk);
      myChunkSizes.add(count);
      myHeldSize += count;
    }
  }
  clearBuffer();
}

void HeldStream::sendTo(SocketWriter& out) {
  flush();
  for (int i = 0; i < myChunks.size(); i++) out.sendEncoded(myChunks.get(i), myChunkSizes.get(i));
  out.flush();
}
