#include "engines/StackCapture.h"

#include <cstring>

#include "engines/ThreadInfo.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"

namespace {

// GetAllStackTraces into stacks and count: false, with nothing held, on
// JVMTI_ERROR_WRONG_PHASE; any other error is fatal.
bool getAllStackTraces(int maxFrames, KJVMTIMemory<jvmtiStackInfo>* stacks, jint* count) {
  const jvmtiError error = ourJVMTI->GetAllStackTraces(maxFrames, stacks->receive(), count);
  if (error == JVMTI_ERROR_WRONG_PHASE) {
    stacks->forget();
    *count = 0;
    return false;
  }
  check_JVMTI_error(error);
  return true;
}

// The local references GetAllStackTraces made for its threads; they live in
// its array, so they go back before it does.
void deleteThreadReferences(JNIEnv* jni, const jvmtiStackInfo* stacks, int count) {
  for (int i = 0; i < count; i++) {
    if (stacks[i].thread != nullptr) {
      jni->DeleteLocalRef(stacks[i].thread);
    }
  }
}

// The stacks a pass hands on in the order of its list, when they do not
// come in one array from the VM; grown once to the largest pass. Used by
// the sampler's thread only.
KImmortal<KVector<jvmtiStackInfo>> ourOrderedStacksCell(256);
KVector<jvmtiStackInfo>& ourOrderedStacks = ourOrderedStacksCell.myValue;
// What each single capture of the pass returned, given back at release.
KImmortal<KVector<jvmtiStackInfo*>> ourSingleCapturesCell(256);
KVector<jvmtiStackInfo*>& ourSingleCaptures = ourSingleCapturesCell.myValue;
// The ThreadInfo each stack of a capture of every thread named, in step
// with them, read without the lock: compared, never read, until place
// finds it among the live threads.
KImmortal<KVector<const ThreadInfo*>> ourOwnersCell(256);
KVector<const ThreadInfo*>& ourOwners = ourOwnersCell.myValue;

}  // namespace

bool JVMTIStackSource::singleCapturesByHandshake() {
  static const bool theAnswer = [] {
    jint version = 0;
    if (ourJVMTI->GetVersionNumber(&version) != JVMTI_ERROR_NONE ||
        ((version & JVMTI_VERSION_MASK_MAJOR) >> JVMTI_VERSION_SHIFT_MAJOR) < 15) {
      return false;
    }
    KJVMTIMemory<char> name;
    if (ourJVMTI->GetSystemProperty("java.vm.name", name.receive()) != JVMTI_ERROR_NONE || name.get() == nullptr) {
      return false;
    }
    return std::strstr(name.get(), "HotSpot") != nullptr || std::strncmp(name.get(), "OpenJDK", 7) == 0;
  }();
  return theAnswer;
}

AllStackTraces::~AllStackTraces() { deleteThreadReferences(myJNI, myStacks.get(), myCount); }

bool AllStackTraces::capture(int maxFrames) { return getAllStackTraces(maxFrames, &myStacks, &myCount); }

JVMTIStackSource::~JVMTIStackSource() {
  // A capture given up half way (the VM shutting down) returned nothing to
  // release; its local references go with the pass's local frame.
  releaseSingleCaptures();
}

const jvmtiStackInfo* JVMTIStackSource::capture(JNIEnv* jni, const jthread* threads, int count, int firstQuiet,
                                                int maxFrames) {
  if (firstQuiet < count && !singleCapturesByHandshake()) {
    firstQuiet = count;
  }
  const jvmtiStackInfo* together = nullptr;
  if (firstQuiet > 0) {
    const int64_t all = ourAllThreadInfos.size();
    together = static_cast<int64_t>(firstQuiet) * (kStepsPerStack + all) > all * kStepsPerStack
                   ? captureAll(jni, firstQuiet, maxFrames)
                   : captureList(threads, firstQuiet, maxFrames);
    if (together == nullptr) {
      return nullptr;
    }
  }
  myFirstLeft = firstQuiet;
  if (firstQuiet == count) {
    return together;
  }
  if (together != ourOrderedStacks.data()) {
    ourOrderedStacks.clear();
    for (int i = 0; i < firstQuiet; i++) {
      ourOrderedStacks.add(together[i]);
    }
  }
  // Something to return that is not null: the quiet ones' places read as
  // not alive until captureLeft fills them.
  for (int i = firstQuiet; i < count; i++) {
    ourOrderedStacks.add(jvmtiStackInfo{});
  }
  return ourOrderedStacks.data();
}

const jvmtiStackInfo* JVMTIStackSource::captureLeft(JNIEnv* /*jni*/, const jthread* threads, int count,
                                                    int maxFrames, const jvmtiStackInfo* taken) {
  if (myPlacing) {
    ourOwners.clear();
    for (int i = 0; i < myAllCount; i++) {
      ourOwners.add(getThreadInfoJVMTI(myStacks.get()[i].thread));
    }
  }
  if (myFirstLeft >= count) {
    return taken;
  }
  for (int i = myFirstLeft; i < count; i++) {
    jvmtiStackInfo* one = nullptr;
    const jvmtiError error = ourJVMTI->GetThreadListStackTraces(1, &threads[i], maxFrames, &one);
    if (error == JVMTI_ERROR_WRONG_PHASE) {
      return nullptr;
    }
    // A thread that ended since the list was made reads as not alive.
    if (error == JVMTI_ERROR_NONE && one != nullptr) {
      ourOrderedStacks.get(i) = *one;
      ourSingleCaptures.add(one);
    }
  }
  return ourOrderedStacks.data();
}

const jvmtiStackInfo* JVMTIStackSource::place(const jvmtiStackInfo* taken) {
  if (!myPlacing) {
    return taken;
  }
  myPlacing = false;
  // A listed thread the capture did not return (none should be missing)
  // reads as one that is not alive.
  for (int i = 0; i < myAllCount && i < ourOwners.size(); i++) {
    const ThreadInfo* owner = ourOwners.get(i);
    if (owner != nullptr && ourAllThreadInfos.contains(const_cast<ThreadInfo*>(owner)) &&
        owner->myCaptureIndex >= 0 && owner->myCaptureIndex < myFirstLeft) {
      ourOrderedStacks.get(owner->myCaptureIndex) = myStacks.get()[i];
    }
  }
  ourOwners.clear();
  return ourOrderedStacks.data();
}

// The list's stacks name their threads by the references the list gave;
// GetAllStackTraces makes new local ones, which go back first.
void JVMTIStackSource::release(JNIEnv* jni, int /*count*/) {
  deleteThreadReferences(jni, myStacks.get(), myAllCount);
  myAllCount = 0;
  myStacks.adopt(nullptr);
  myPlacing = false;
  ourOwners.clear();
  releaseSingleCaptures();
}

void JVMTIStackSource::releaseSingleCaptures() {
  for (int i = 0; i < ourSingleCaptures.size(); i++) {
    ourJVMTI->Deallocate(reinterpret_cast<unsigned char*>(ourSingleCaptures.get(i)));
  }
  ourSingleCaptures.clear();
}

const jvmtiStackInfo* JVMTIStackSource::captureList(const jthread* threads, int count, int maxFrames) {
  jvmtiError error = ourJVMTI->GetThreadListStackTraces(count, threads, maxFrames, myStacks.receive());
  if (error == JVMTI_ERROR_WRONG_PHASE) {
    myStacks.forget();
    return nullptr;
  }
  check_JVMTI_error(error);
  return myStacks.get();
}

const jvmtiStackInfo* JVMTIStackSource::captureAll(JNIEnv* jni, int count, int maxFrames) {
  if (!getAllStackTraces(maxFrames, &myStacks, &myAllCount)) {
    return nullptr;
  }
  // One local reference per thread, in the pass's local frame.
  if (jni->EnsureLocalCapacity(myAllCount + JNILocalFrame::kSpare) != JNI_OK) {
    jni->ExceptionClear();
  }
  // Every listed thread reads as not alive until place finds its stack.
  ourOrderedStacks.clear();
  jvmtiStackInfo missing = {};
  for (int i = 0; i < count; i++) {
    ourOrderedStacks.add(missing);
  }
  myPlacing = true;
  return ourOrderedStacks.data();
}
