#ifndef CVP_ENGINES_WALLTIMECORRECTOR_H
#define CVP_ENGINES_WALLTIMECORRECTOR_H

// WallTimeCorrector: repairs the per-thread times of the call tree after
// wall-time methods were measured. A wall-time method is charged wall-clock
// time while its callers may be charged CPU time, so a caller can end up
// with less time than its callee. For each queued thread, a pass raises
// every frame's time to at least the sum of its children's times, children
// first, so that every frame's time covers its subtree.
//
// Two kinds of frame are never raised. The root is no call: time there
// would be the thread's counted once more, under a frame no reader shows.
// A call a traced thread has open gets its whole elapsed time booked when
// it closes; raising it now as well would count its closed callees twice
// (the J2EE records correct while the calls around the JDBC call are open).
//
// A short-lived local object of its callers (the table writer, the J2EE
// call records): schedule the threads, then correct once.
//
// Locking: both operations run under ourLock, held by the caller; they read
// other threads' ThreadInfo objects and write their "cpuprofiling" rows.

#include <utility>

#include "foundation/KVector.h"

class ThreadInfo;

class WallTimeCorrector {
 public:
  WallTimeCorrector();

  // Queues the thread when its myNeedsWallTimeCorrection is set, and clears
  // the flag; the frames of its open traced calls, as they stand now, are
  // left as they are. A null ThreadInfo is a broken invariant.
  void scheduleForCorrection(ThreadInfo* threadInfo);

  // One post-order pass over the part of the call tree where the queued
  // threads have rows (those frames and their ancestors, children in the
  // order of the tree's child lists); returns at once when none is queued.
  // Its cost follows the queued threads' rows, not the size of the tree.
  // Iterative: deep trees cannot overflow the native stack.
  void correctWallTimes();

  int getScheduledCount() const { return myIndexesForTFI.size(); }

 private:
  // (parent, frame) of a frame of the walked part of the tree.
  using Edge = std::pair<int, int>;

  // Raises frame's time of each queued thread to the sum of its children's
  // times; the children's edges are [firstChild, endChild).
  void correctFrame(int frame, const Edge* firstChild, const Edge* endChild);

  // Whether frame is an open traced call of the thread queued as indexForTFI.
  bool isOpenCall(int indexForTFI, int frame) const;

  KVector<int> myIndexesForTFI;
  // (indexForTFI, frame) of every open traced call of the queued threads,
  // sorted before the pass.
  KVector<Edge> myOpenCalls;
};

#endif
