#include "agent/EarlyClassAllocations.h"

#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "agent/ClassLoadHook.h"
#include "agent/Options.h"
#include "foundation/ClassRetransform.h"
#include "foundation/Globals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// One VM operation per batch: few enough operations (each walks every
// loaded class once), and a retransformation started at run time that VM
// death stops between two batches is stopped soon.
constexpr size_t kBatch = 64;

std::atomic<bool> ourStarted{false};

// The internal name of a loaded class from its signature; false for arrays
// and primitive types, which are never transformed.
bool internalName(const char* signature, KString* op_name) {
  const size_t length = signature != nullptr ? std::strlen(signature) : 0;
  if (length < 3 || signature[0] != 'L' || signature[length - 1] != ';') {
    return false;
  }
  *op_name = KString(signature + 1, static_cast<int>(length - 2));
  return true;
}

// A loaded class that may be an early one.
struct Candidate {
  jclass klass;
  KString name;
  bool bootLoader;
};

// Selects the early classes into selected; the ones the VM will not
// retransform are listed in op_notTaken. False when the classes cannot be
// listed (logged). The classes are named and asked about without ourLock
// (JVMTI calls for each); only the look in the early-class list is made
// under it.
bool select(JNIEnv* jni, ClassesToRetransform& selected, KString* op_notTaken) {
  JNILocalFrame frame(jni, JNILocalFrame::kSpare);
  jint count = 0;
  KJVMTIMemory<jclass> classes;
  const jvmtiError error = ourJVMTI->GetLoadedClasses(&count, classes.receive());
  frame.ensure(count);
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("The classes loaded before VMStart get no allocation callbacks: JVMTI error ") +
                    jvmtiErrorText(error));
    return false;
  }
  std::vector<Candidate> candidates;
  for (jint i = 0; i < count; ++i) {
    jclass klass = classes.get()[i];
    KJVMTIMemory<char> signature;
    jobject loader = nullptr;
    KString name;
    if (ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr) != JVMTI_ERROR_NONE ||
        !internalName(signature.get(), &name) || ourJVMTI->GetClassLoader(klass, &loader) != JVMTI_ERROR_NONE) {
      continue;
    }
    const bool bootLoader = loader == nullptr;
    if (loader != nullptr) {
      jni->DeleteLocalRef(loader);
    }
    // The agent's own classes are never instrumented; the Callback class,
    // which the VMStart handler loads before the hook counts classes as
    // handled, is redefined whenever a mode starts or stops, and a
    // retransformation of it at that moment would deadlock with that one
    // (or undo it).
    if (!name.startsWith("com/corvane/")) {
      candidates.push_back(Candidate{klass, name, bootLoader});
    }
  }
  std::vector<bool> early(candidates.size(), false);
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    for (size_t i = 0; i < candidates.size(); ++i) {
      early[i] = isEarlyClass(candidates[i].name.c_str(), candidates[i].bootLoader);
    }
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!early[i]) {
      continue;
    }
    jboolean modifiable = JNI_FALSE;
    if (ourJVMTI->IsModifiableClass(candidates[i].klass, &modifiable) != JVMTI_ERROR_NONE || modifiable != JNI_TRUE) {
      *op_notTaken += KString("\n  ") + candidates[i].name + ": the VM does not let it be retransformed";
    } else {
      selected.add(candidates[i].klass, candidates[i].name);
    }
  }
  return true;
}

// The work, on the calling thread with no lock held. Stops between two
// batches once the VM is dying (the hook changes nothing more by then).
void retransformNow(JNIEnv* jni) {
  const int64_t startNs = getTimeNs();
  const int64_t startCPUNs = getCurrentThreadCPUTimeNs();
  ClassesToRetransform selected(jni, "Allocation callbacks of an early class: ");
  KString notTaken;
  if (!select(jni, selected, &notTaken)) {
    return;
  }
  startEarlyClassAllocations();
  int refused = 0;
  size_t done = 0;
  {
    CountEarlyClassChanges counting;
    while (done < selected.size() && !ourVMDeathCalled) {
      const size_t batch = std::min(kBatch, selected.size() - done);
      refused += selected.retransform(done, batch);
      done += batch;
    }
  }
  Logger::message(KString("Allocation callbacks added to ") + earlyClassesWithAllocationCallbacks() + " of the " +
                  static_cast<int>(selected.size()) + " classes loaded before VMStart" +
                  (done < selected.size() ? KString(" (stopped at VM death after ") + static_cast<int>(done) + ")"
                                          : KString()) +
                  ", retransformed in " + (getTimeNs() - startNs) / 1000000 + " ms (" +
                  (getCurrentThreadCPUTimeNs() - startCPUNs) / 1000000 + " ms of this thread's CPU)" +
                  (refused > 0 ? KString(" (") + refused + " refused, see above)" : KString()) +
                  (notTaken.empty() ? KString() : KString("; left as loaded:") + notTaken));
}

}  // namespace

void EarlyClassAllocations::retransformOnce(JNIEnv* jni) {
  if (ourOptions.myDisableAlloc || ourStarted.exchange(true)) {
    return;
  }
  retransformNow(jni);
}
