#include "engines/WallTimeCorrector.h"

#include "database/DB.h"
#include "database/ThreadFrameIndex.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "foundation/KAssert.h"

namespace {

constexpr int kQueueCapacity = 10;
constexpr int kStackCapacity = 10;
constexpr int kNoFrame = -1;
constexpr int kFirstVisit = 0;

// The thread's time at frame, or null when the thread has no row there;
// never creates one.
CPUProfilingRecord* findRecord(int indexForTFI, int frame) {
  const int tfi = ourDB->threadFrameIndex->getTFI(indexForTFI, frame, false);
  return tfi == -1 ? nullptr : ourDB->cpuProfilingTable->findRecord(tfi);
}

}  // namespace

WallTimeCorrector::WallTimeCorrector() : myIndexesForTFI(kQueueCapacity) {
}

void WallTimeCorrector::scheduleForCorrection(ThreadInfo* threadInfo) {
  KASSERT_TEXT(threadInfo != nullptr, "threadInfo");
  if (!threadInfo->myNeedsWallTimeCorrection) {
    return;
  }
  myIndexesForTFI.add(threadInfo->myIndexForTFI);
  threadInfo->myNeedsWallTimeCorrection = false;
}

void WallTimeCorrector::correctWallTimes() {
  if (myIndexesForTFI.empty()) {
    return;
  }
  // Post-order without recursion: each stack entry is a frame and the child
  // it is working through (kFirstVisit before its first child). Frame 0 has
  // no child 0 (children are never the root), so 0 can mark a first visit.
  KVector<int> frames(kStackCapacity);
  KVector<int> children(kStackCapacity);
  frames.add(0);
  children.add(kFirstVisit);
  while (!frames.empty()) {
    const int frame = frames.removeLast();
    const int child = children.removeLast();
    int next;
    if (child == kFirstVisit) {
      next = ourFrameStorage.getFirstChild(frame);
      if (next == kNoFrame) {
        continue;  // a leaf has no children to cover
      }
    } else {
      next = ourFrameStorage.getNextSibling(child);
      if (next == kNoFrame) {
        correctFrame(frame);
        continue;
      }
    }
    frames.add(frame);
    children.add(next);
    frames.add(next);
    children.add(kFirstVisit);
  }
}

void WallTimeCorrector::correctFrame(int frame) {
  const int stamp = ourDB->myCurrentStamp;
  for (int t = 0; t < myIndexesForTFI.size(); t++) {
    const int indexForTFI = myIndexesForTFI.get(t);
    int64_t sum = 0;
    for (int child = ourFrameStorage.getFirstChild(frame); child != kNoFrame;
         child = ourFrameStorage.getNextSibling(child)) {
      const CPUProfilingRecord* record = findRecord(indexForTFI, child);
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
