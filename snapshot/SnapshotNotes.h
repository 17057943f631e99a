#ifndef CVP_SNAPSHOT_SNAPSHOTNOTES_H
#define CVP_SNAPSHOT_SNAPSHOTNOTES_H

// Notes of the live database's "snapshot" table: a text and a 64-bit value
// per row. The agent's Java side records the snapshots it captured there,
// and the out-of-memory detector records the VM's own heap dumps (value
// 273), so that the front end can list them.

#include "foundation/KString.h"

// Appends a note. Takes ourLock itself.
void addSnapshotInfo(const char* text, long long value);

// True when a present note of the live database has exactly this text
// (byte-wise). Caller holds ourLock.
bool findSnapshot(const KString& name);

#endif
