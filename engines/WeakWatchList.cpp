#include "engines/WeakWatchList.h"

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
  return stopping() || (deadlineNs != INT64_MAX && getTimeNs() >= deadlineNs);
}

bool WeakWatchList::Until::stopping() const {
  return agentThreadsStop && agentThreadsStopping();
}

void WeakWatchList::noLockHeld() {
  // IsSameObject enters the VM and may wait there for a safepoint: no lock
  // of the agent's may be held (ourLock is asked in every build).
  KASSERT_TEXT(!ourLock.isHeldByCurrentThread(), "no JNI call of a sweep under ourLock");
}

bool WeakWatchList::isFreed(JNIEnv* jni, jweak ref) {
  return jni->IsSameObject(ref, nullptr) == JNI_TRUE;
}

void WeakWatchList::deleteRef(JNIEnv* jni, jweak ref) {
  jni->DeleteWeakGlobalRef(ref);
}
