#ifndef CVP_SNAPSHOT_SNAPSHOTDRIVER_H
#define CVP_SNAPSHOT_SNAPSHOTDRIVER_H

// Writes one complete snapshot file, front to back:
//
//   header                      (SnapshotHeader.h)
//   user-table descriptions     per user table, ascending id:
//                                 byte 0x35 | int32 id | string description (-1: none)
//   object counts (code 25)     only with a front-end object storage or a heap dump
//   heap dump                   only for a memory snapshot of the live database
//   tables                      (TableWriting.h), mask 0x7efff, bound 128
//   object-storage arrays (44)  only with a front-end object storage
//
// Callers: the agent's capture (live database, under ourLock, threads
// suspended) and the front end's dbNwriteSnapshotImpl (its own database, on
// its own thread). Write errors do not stop the writing: the writer keeps
// the first one and the caller reports it.

#include <jni.h>

#include <cstdint>

#include "foundation/KString.h"

class DB;
class InstanceCounting;
class SnapshotStorageTail;
class SnapshotWriter;

// Empty, or why the file must be given up: the heap dump stopped (the file
// lacks the dump its header announces), or the object storage is past what
// the format can hold (nothing was written). Write errors stay in the
// writer.
KString writeSnapshot(JNIEnv* jni, DB* db, const SnapshotStorageTail* storage, SnapshotWriter& writer,
                      int progressSocket, const KString& fileName, int64_t flags,
                      InstanceCounting* instanceCounting);

// The flags written into the header: the caller's, with 0x200 always and 8
// when the CPU data hold invocation counts.
int64_t completedSnapshotFlags(int64_t flags);

#endif
