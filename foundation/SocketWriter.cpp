/*
 * Buffers through AbstractWriter and sends through the ByteSink. After each send, setErrorFromSink
 * keeps the sink's first failure on the writer.
 */
#include "foundation/SocketWriter.h"

SocketWriter::SocketWriter(int socket, int capacity, bool thirtyTwoBitOIDs, int idleTimeoutMs)
    : AbstractWriter(capacity, thirtyTwoBitOIDs), mySink(socket, ByteSink::kSocket, idleTimeoutMs) {}

SocketWriter::~SocketWriter() { flush(); }

void SocketWriter::flush() {
  mySink.put(getBuffer(), getBufferedCount());
  setErrorFromSink(mySink);
  clearBuffer();
}

void SocketWriter::sendEncoded(const unsigned char* bytes, int count) {
  // Flushes first so the encoded bytes follow the buffered ones.
  flush();
  mySink.put(bytes, count);
  setErrorFromSink(mySink);
}
