#ifndef CVP_AGENT_EXITSNAPSHOTPATH_H
#define CVP_AGENT_EXITSNAPSHOTPATH_H

// Where the snapshot written at exit goes, and how long its path can get
// there. Core.snapshotNameOnExit names it "<session>-<yyyy-MM-dd-HH-mm-ss>-
// <pid>-cpu.snapshot" ("-memory.snapshot" with a heap dump), the session cut
// to 100 characters; the capture joins the name to the directory and writes
// under a temporary name first, numbering the name while it is taken
// (SnapshotFile). The start-up holds the longest of those names against the
// platform's limits, so that a dir= whose path leaves no room for them is
// refused before the application runs, not when it ends.
//
// Stateless; called at start-up and on the exiting thread.

#include "foundation/KString.h"

// The path of the file named name in directory: one separator between, none
// added to one the directory ends with.
KString exitSnapshotPath(const KString& directory, const KString& name);

// The longest name, in characters (all ASCII), that a snapshot written at
// exit by the process pid, whose session name has the bytes given (before
// Core.java replaces and cuts them), takes in its directory.
int longestExitSnapshotName(const KString& sessionName, int pid);

// Why a snapshot written at exit cannot get a name in directory for the
// platform's limits on names and paths: empty when it can.
KString exitSnapshotRoomProblem(const KString& directory, const KString& sessionName, int pid);

#endif
