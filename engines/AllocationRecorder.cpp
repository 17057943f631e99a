#include "engines/AllocationRecorder.h"

#include <jvmti.h>

#include "database/DB.h"
#include "engines/KFrameStorage.h"
#include "engines/ObjectEnumerator.h"
#include "engines/ProfilingSettings.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KAssert.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"

namespace {

constexpr jint kNoHint = -1;
constexpr jint kRootFrame = 0;

// Guarded by ourLock.
int64_t ourAllocationCount = 0;
int ourLoggedFailures = 0;
constexpr int kLoggedFailures = 10;

// Set while this thread is inside cvpInitImpl: the stack walk resolves
// method names through calls that may create objects through the
// redirected JNI table, which must not come back in here.
thread_local bool tlsInside = false;

class InsideGuard {
 public:
  InsideGuard() { tlsInside = true; }
  ~InsideGuard() { tlsInside = false; }
  InsideGuard(const InsideGuard&) = delete;
  InsideGuard& operator=(const InsideGuard&) = delete;
};

// Under ourLock.
bool failed(const char* what, jvmtiError error) {
  if (error == JVMTI_ERROR_NONE) {
    return false;
  }
  if (ourLoggedFailures < kLoggedFailures) {
    ourLoggedFailures++;
    Logger::message(KString("Allocation not recorded: ") + what + " failed with " + jvmtiErrorText(error), nullptr);
  }
  return true;
}

bool isSampled(int64_t count, jlong size) {
  const int sizeLimit = ourAllocationRecordingSettings.sizeLimit;
  if (ourAllocationRecordingSettings.sizeLimitEnabled && size >= sizeLimit) {
    return true;
  }
  if (!ourAllocationRecordingSettings.recordEachEnabled) {
    return false;
  }
  // The Java side may store any number; below 1 there is no "each N-th",
  // and every allocation is taken as with 1.
  const int each = ourAllocationRecordingSettings.recordEach;
  return each <= 1 || count % each == 0;
}

// A hint from instrumented code is a frame number that a Java local held:
// one that names no frame is taken as no hint rather than creating rows
// under a frame that does not exist.
jint checkedHint(jint hint) {
  if (hint == kNoHint || hint == kRootFrame) {
    return hint;
  }
  if (hint < 0 || hint >= ourDB->frameTable->getCapacity() || ourDB->frameTable->findRecord(hint) == nullptr) {
    return kNoHint;
  }
  return hint;
}

// Adds to a saturating 64-bit sum: counts and byte totals of a process that
// runs for years still never wrap to negative.
void addSaturating(int64_t& sum, int64_t value) {
  if (sum > INT64_MAX - value) {
    sum = INT64_MAX;
  } else {
    sum += value;
  }
}

}  // namespace

int64_t AllocationRecorder::getAllocationCount() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return ourAllocationCount;
}

void AllocationRecorder::setAllocationCount(int64_t count) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  ourAllocationCount = count;
}

jint cvpInitImpl(JNIEnv* jni, jobject object, jint hint) {
  if ((ourStatus & ALLOCATION_RECORDING_BIT) == 0 || tlsInside) {
    return hint;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info == nullptr || info->myDisabled || jni == nullptr || object == nullptr) {
    return hint;
  }
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (ourJVMTI->GetPhase(&phase) != JVMTI_ERROR_NONE ||
      (phase != JVMTI_PHASE_LIVE && phase != JVMTI_PHASE_START)) {
    return hint;
  }
  InsideGuard inside;
  jlong tag = 0;
  jint frame = kNoHint;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (ourVMDeathCalled || (ourStatus & ALLOCATION_RECORDING_BIT) == 0 || ourObjectEnumerator == nullptr) {
      return hint;
    }
    const int64_t count = ++ourAllocationCount;
    jlong size = 0;
    if (failed("GetObjectSize", ourJVMTI->GetObjectSize(object, &size)) || !isSampled(count, size)) {
      return hint;
    }
    // An object seen twice (a class defined through JNI is also prepared)
    // keeps its first row: a second one would never be given back.
    jlong oldTag = 0;
    if (failed("GetTag", ourJVMTI->GetTag(object, &oldTag)) || static_cast<int32_t>(oldTag) > 0) {
      return hint;
    }
    if (phase == JVMTI_PHASE_START) {
      frame = ourFrameStorage.getStartupFrame();
    } else {
      frame = checkedHint(hint);
      if (frame == kNoHint) {
        frame = ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr);
        KASSERT_TEXT(frame != kNoHint, "allocatorIndex != -1");
      }
    }
    if (frame == kRootFrame) {
      return kRootFrame;
    }
    AllocInfoRecord* record = info->getAllocInfo(frame);
    if (record == nullptr) {
      return hint;  // thread-frame ids exhausted; createTFI has logged it
    }
    const int pureTag = ourObjectEnumerator->store_allocation_info(info, frame);
    addSaturating(record->count, 1);
    addSaturating(record->bytes, size);
    record->stamp = ourDB->myCurrentStamp;
    if (pureTag > 0) {
      // The generation in the upper half stays as the object has it.
      tag = (oldTag & ~static_cast<jlong>(0xffffffffLL)) | static_cast<jlong>(static_cast<uint32_t>(pureTag));
      if (failed("SetTag", ourJVMTI->SetTag(object, tag))) {
        ourObjectEnumerator->return_tag_to_pool(pureTag);
      }
    }
  }
  return frame;
}
