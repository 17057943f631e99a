#include "engines/WeakWatchList.h"

#include <utility>

#include "foundation/AgentThreadPacing.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/PlatformServices.h"

void WeakWatchList::add(jweak ref, int value) {
  KASSERT_TEXT(ref != nullptr, "ref");
  myEntries.push_back(Entry{ref, value});
  myLive++;
}

bool WeakWatchList::take(size_t maxRows, std::vector<Taken>* batch) {
  batch->clear();
  if (myCursor == 0 && myLive < myEntries.size()) {
    // A new round: the holes of the last go first. No place is out now
    // (one step at a time, and a step's places end with its remove).
    size_t kept = 0;
    for (const Entry& entry : myEntries) {
      if (entry.ref != nullptr) myEntries[kept++] = entry;
    }
    myEntries.resize(kept);
  }
  const size_t end = myEntries.size();
  for (; myCursor < end && batch->size() < maxRows; myCursor++) {
    if (myEntries[myCursor].ref != nullptr) batch->push_back(Taken{myCursor, myEntries[myCursor]});
  }
  const bool roundDone = myCursor >= end;
  if (roundDone) myCursor = 0;
  return roundDone;
}

void WeakWatchList::remove(size_t place) {
  KASSERT_TEXT(place < myEntries.size() && myEntries[place].ref != nullptr, "a watched entry leaves once");
  myEntries[place].ref = nullptr;
  myLive--;
}

bool WeakWatchList::Until::reached() const {
  return (agentThreadsStop && agentThreadsStopping()) || (deadlineNs != INT64_MAX && getTimeNs() >= deadlineNs);
}

WeakWatchList::Asked WeakWatchList::whichFreed(JNIEnv* jni, std::vector<Taken>* batch, const Until& until) {
  // IsSameObject enters the VM and may wait there for a safepoint: no
  // lock of the agent's may be held (in the checked builds, ourLock is
  // asked).
  KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no JNI call of a sweep under ourLock");
  Asked result;
  for (; result.asked < batch->size(); result.asked++) {
    // Each ask may wait for a collection: the limit is looked at often.
    if ((result.asked & 7) == 0 && until.reached()) break;
    if (jni->IsSameObject((*batch)[result.asked].entry.ref, nullptr)) {
      std::swap((*batch)[result.freed++], (*batch)[result.asked]);
    }
  }
  return result;
}

void WeakWatchList::release(JNIEnv* jni, const std::vector<Taken>& batch, size_t freed) {
  for (size_t i = 0; i < freed; i++) {
    jni->DeleteWeakGlobalRef(batch[i].entry.ref);
  }
}
