#ifndef CVP_AGENT_NOSNAPSHOTNOTICES_H
#define CVP_AGENT_NOSNAPSHOTNOTICES_H

// A run that ends without a snapshot file leaves nothing of what the agent
// recorded, and neither the exit status nor a missing file says why: when
// the options or the program make a run that writes none at exit, the user
// is told once, in the log and, unless quiet, on standard error.

class Options;

// At the end of a successful start-up: when the options start no profiling
// mode and ask for no exit snapshot, says that the exit writes none unless
// the program starts a mode itself.
void sayWhenTheOptionsAskForNoSnapshot(const Options& options);

// A stop native has stopped a recording (CPU profiling, allocation
// recording or monitor profiling); under ourLock.
void noteRecordingStopped();

// The exit writes no snapshot (no mode runs and no onexit= was given):
// when a recording was stopped during the run and no snapshot was captured
// after the last stop, says that what was recorded is not written. Takes
// ourLock.
void sayWhenTheExitWritesNoSnapshot();

#endif
