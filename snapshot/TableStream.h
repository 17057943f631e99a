#ifndef CVP_SNAPSHOT_TABLESTREAM_H
#define CVP_SNAPSHOT_TABLESTREAM_H

// The incremental table stream of the live database to the front end: for
// each chosen table its id and the rows changed after the reader's stamp,
// closed by -1; then the live stamp moves on, so that later changes are
// newer than everything sent.
//
// Called from the agent's own Java threads. ourLock is held only while it
// encodes the stream into memory (the instance counts are gathered before,
// outside it) and sends it after releasing ourLock, so that a front end that
// stops reading cannot hold up the application; a front end that takes
// nothing for the idle timeout fails the stream.

#include <jni.h>

#include "foundation/KString.h"

// Why a table-stream request cannot be served (null when it can): the
// request comes from Java and is checked before anything is read.
const char* checkTableStreamRequest(int tableMask, int tableIdBound, int sinceStampCount);

// Sends the tables of tableMask (the allocator table already taken out,
// the request checked) below tableIdBound to the socket; sinceStamps has an
// entry per chosen table id. Empty on success, else the first send error.
KString streamTables(JNIEnv* jni, int socket, int tableMask, int tableIdBound, const int* sinceStamps);

#endif
