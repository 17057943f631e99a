#include "engines/CollectionCount.h"

#include <algorithm>
#include <atomic>

#include "engines/AllocationRecorder.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"

namespace {

std::atomic<bool> ourReportedOn{false};
std::atomic<int64_t> ourReported{0};
std::atomic<int64_t> ourUnreported{0};

// Whether a table write has wanted the collector's name, and whether the
// sampler thread has asked for it since.
enum class Asked { kNotWanted, kWanted, kAsked };
std::atomic<Asked> ourAsked{Asked::kNotWanted};
std::atomic<VMCollector::Kind> ourCollector{VMCollector::Kind::kOther};

// The canary, and the reported count when it was last seen standing (or
// made); java.lang.Object, held for the sampler thread's renewals. Under
// the canary's lock.
KImmortal<KLock> ourCanaryLockCell;
KLock& ourCanaryLock = ourCanaryLockCell.myValue;
jweak ourCanary = nullptr;
int64_t ourCanaryReported = 0;
jclass ourObjectClass = nullptr;

// Whether the canary stands (reported: the count read before this look).
// One found gone is let go, and counted as a collection where the VM
// reported none since it was last seen standing. Not since it was made: a
// canary that a young collection left (one made in the old generation,
// which HotSpot does when a JNI critical region holds collections off)
// would be counted by none. Under the canary's lock.
bool canaryStands(JNIEnv* jni, int64_t reported) {
  if (ourCanary == nullptr) {
    return false;
  }
  if (!jni->IsSameObject(ourCanary, nullptr)) {
    ourCanaryReported = std::max(ourCanaryReported, reported);
    return true;
  }
  if (reported == ourCanaryReported) {
    ourUnreported.fetch_add(1, std::memory_order_acq_rel);
  }
  jni->DeleteWeakGlobalRef(ourCanary);
  ourCanary = nullptr;
  return false;
}

// A new canary; none where the VM has no room for it (the next turn tries
// again). The reported count is read once the local reference is gone: a
// collection before that may have left the canary standing. Under the
// canary's lock.
void makeCanary(JNIEnv* jni) {
  AllocationRecorder::OwnObjects own;
  if (ourObjectClass == nullptr) {
    jclass local = jni->FindClass("java/lang/Object");
    ourObjectClass = local != nullptr ? static_cast<jclass>(jni->NewGlobalRef(local)) : nullptr;
    jni->ExceptionClear();
    jni->DeleteLocalRef(local);
    if (ourObjectClass == nullptr) {
      return;
    }
  }
  jobject object = jni->AllocObject(ourObjectClass);
  if (object == nullptr) {
    jni->ExceptionClear();  // OutOfMemoryError: the agent's, not the program's
    return;
  }
  ourCanary = jni->NewWeakGlobalRef(object);
  jni->ExceptionClear();
  jni->DeleteLocalRef(object);
  ourCanaryReported = ourReported.load(std::memory_order_acquire);
}

void askCollector(JNIEnv* jni) {
  KString said;
  const VMCollector::Kind kind = VMCollector::ask(jni, &said);
  CollectionCount::setCollector(kind);
  Logger::message(KString("the VM's collector: ") + said +
                  (kind == VMCollector::Kind::kOther
                       ? "; every table write looks for unloaded classes"
                       : "; a table write skips its look for unloaded classes while no collection has ended "
                         "since the last one's"),
                  nullptr);
}

}  // namespace

void CollectionCount::onCollectionFinished() {
  ourReported.fetch_add(1, std::memory_order_acq_rel);
}

void CollectionCount::setReported(bool reported) {
  ourReportedOn.store(reported);
}

bool CollectionCount::isReported() {
  return ourReportedOn.load(std::memory_order_relaxed);
}

int64_t CollectionCount::ended() {
  return ourReported.load(std::memory_order_acquire) + ourUnreported.load(std::memory_order_acquire);
}

void CollectionCount::onSamplerTurn(JNIEnv* jni) {
  if (agentThreadsStopping()) {
    return;
  }
  if (!isReported()) {
    ourUnreported.fetch_add(1, std::memory_order_acq_rel);
  }
  {
    LockHolder holder(&ourCanaryLock, LOCK_PLACE);
    if (!canaryStands(jni, ourReported.load(std::memory_order_acquire))) {
      makeCanary(jni);
    }
  }
  if (ourAsked.load() == Asked::kWanted) {
    askCollector(jni);
  }
}

int64_t CollectionCount::provingEveryFree(JNIEnv* jni) {
  // Read before the canary is looked at: a collection after this read
  // moves it, or frees the canary, as a collection before the canary's
  // making does neither.
  const int64_t reported = ourReported.load(std::memory_order_acquire);
  const Asked asked = ourAsked.load();
  if (asked != Asked::kAsked) {
    Asked notWanted = Asked::kNotWanted;
    ourAsked.compare_exchange_strong(notWanted, Asked::kWanted);
    return -1;  // the sampler thread asks at its next turn
  }
  // A canary that stands once this read ends: one found standing, or made
  // now where it was gone. One gone moved the count (canaryStands), so a
  // later read compares with this one as with any other; without one, a
  // collection the VM does not report before the next read would go
  // unseen.
  bool stands = false;
  {
    TryLockHolder holder(&ourCanaryLock);
    if (holder.held()) {
      if (!canaryStands(jni, reported)) makeCanary(jni);
      stands = ourCanary != nullptr;
    }
  }
  if (!proves(ourCollector.load(), isReported(), stands)) {
    return -1;
  }
  return reported + ourUnreported.load(std::memory_order_acquire);
}

bool CollectionCount::proves(VMCollector::Kind collector, bool reported, bool canaryStands) {
  if (!reported) {
    return false;
  }
  switch (collector) {
    case VMCollector::Kind::kG1:
      return true;
    case VMCollector::Kind::kSerialOrParallel:
      return canaryStands;
    case VMCollector::Kind::kOther:
      return false;
  }
  return false;
}

void CollectionCount::setCollector(VMCollector::Kind collector) {
  ourCollector.store(collector);
  ourAsked.store(Asked::kAsked);
}
