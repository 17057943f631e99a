#include "engines/WallTimeCorrector.h"

#include <algorithm>
#include <utility>

#include "database/DB.h"
#include "database/ThreadFrameIndex.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "foundation/KAssert.h"
#include "foundation/KSet.h"

namespace {

constexpr int kQueueCapacity = 10;
constexpr int kStackCapacity = 10;
constexpr int kRootFrame = 0;

// The thread's time at frame, or null when the thread has no row there;
// never creates one.
CPUProfilingRecord* findRecord(int indexForTFI, int frame) {
  const int tfi = ourDB->threadFrameIndex->getTFI(indexForTFI, frame, false);
  return tfi == -1 ? nullptr : ourDB->cpuProfilingTable->findRecord(tfi);
}

// Sorted, the edges of the children of each frame lie together in the
// order of their ids, which is the order of the tree's child lists: a child
// is appended when it is created, and frame ids only grow.
using Edge = std::pair<int, int>;

// The first edge of parent's children in the sorted edges, or edges' end.
const Edge* firstChildEdge(const KVector<Edge>& edges, int parent) {
  return std::lower_bound(edges.data(), edges.data() + edges.size(), Edge(parent, kRootFrame));
}

}  // namespace

WallTimeCorrector::WallTimeCorrector() : myIndexesForTFI(kQueueCapacity), myOpenCalls(kStackCapacity) {
}

void WallTimeCorrector::scheduleForCorrection(ThreadInfo* threadInfo) {
  KASSERT_TEXT(threadInfo != nullptr, "threadInfo");
  if (!threadInfo->myNeedsWallTimeCorrection) {
    return;
  }
  myIndexesForTFI.add(threadInfo->myIndexForTFI);
  threadInfo->myNeedsWallTimeCorrection = false;
  // One entry clock per open call, innermost on top: the innermost frames
  // of the current path. Threads not in step with their stack have none.
  int open = threadInfo->myEntryTimesNs.size();
  for (int f = threadInfo->myCurrentFrame; f > kRootFrame && open > 0; f = ourFrameStorage.getParent(f), open--) {
    myOpenCalls.add(Edge(threadInfo->myIndexForTFI, f));
  }
}

bool WallTimeCorrector::isOpenCall(int indexForTFI, int frame) const {
  return std::binary_search(myOpenCalls.data(), myOpenCalls.data() + myOpenCalls.size(), Edge(indexForTFI, frame));
}

void WallTimeCorrector::correctWallTimes() {
  if (myIndexesForTFI.empty()) {
    return;
  }
  // Only frames where a queued thread has a row, and their ancestors, can
  // have a child with time: the walk covers those, not the whole tree of
  // every thread that ever ran.
  KVector<Edge> edges(kStackCapacity);
  KSet<int> walked(kStackCapacity * 16);  // frames > 0: a KSet takes no 0
  for (int t = 0; t < myIndexesForTFI.size(); t++) {
    ourDB->threadFrameIndex->forEachFrame(myIndexesForTFI.get(t), [&](int frame) {
      for (int f = frame; f > kRootFrame && !walked.contains(f); f = ourFrameStorage.getParent(f)) {
        walked.add(f);
        edges.add(Edge(ourFrameStorage.getParent(f), f));
      }
    });
  }
  std::sort(edges.data(), edges.data() + edges.size());
  const Edge* end = edges.data() + edges.size();
  std::sort(myOpenCalls.data(), myOpenCalls.data() + myOpenCalls.size());

  // Post-order without recursion, children in the order of the tree's
  // child lists: each stack entry is a frame and its next child's edge.
  KVector<int> frames(kStackCapacity);
  KVector<const Edge*> next(kStackCapacity);
  frames.add(kRootFrame);
  next.add(firstChildEdge(edges, kRootFrame));
  while (!frames.empty()) {
    const int frame = frames.getLast();
    const Edge* child = next.getLast();
    if (child != end && child->first == frame) {
      next.getLast() = child + 1;
      frames.add(child->second);
      next.add(firstChildEdge(edges, child->second));
      continue;
    }
    frames.removeLast();
    next.removeLast();
    const Edge* first = firstChildEdge(edges, frame);
    if (first != child && frame != kRootFrame) {
      correctFrame(frame, first, child);  // a leaf has no children to cover
    }
  }
}

void WallTimeCorrector::correctFrame(int frame, const Edge* firstChild, const Edge* endChild) {
  const int stamp = ourDB->myCurrentStamp;
  for (int t = 0; t < myIndexesForTFI.size(); t++) {
    const int indexForTFI = myIndexesForTFI.get(t);
    if (isOpenCall(indexForTFI, frame)) {
      continue;
    }
    int64_t sum = 0;
    for (const Edge* child = firstChild; child != endChild; child++) {
      const CPUProfilingRecord* record = findRecord(indexForTFI, child->second);
      if (record != nullptr) {
        sum += record->time;
      }
    }
    if (sum == 0) {
      continue;
    }
    const int tfi = ThreadInfo::createTFI(indexForTFI, frame);
    if (tfi < 0) {
      continue;  // no TFI left for this frame (logged)
    }
    CPUProfilingRecord* record = ourDB->cpuProfilingTable->getRecord(tfi);
    if (sum > record->time) {
      record->time = sum;
    }
    record->stamp = stamp;
  }
}
