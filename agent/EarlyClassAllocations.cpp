#include "agent/EarlyClassAllocations.h"

#include <jvmti.h>

#include <atomic>
#include <cstring>

#include "agent/ClassLoadHook.h"
#include "agent/Options.h"
#include "foundation/ClassRetransform.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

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

// What one early class is: to be retransformed, or why not.
enum class Choice { kNotEarly, kRetransform, kInterface, kUnmodifiable };

// Under ourLock (the early-class list).
Choice choose(jclass klass, const KString& name, bool bootLoader) {
  if (!isEarlyClass(name.c_str(), bootLoader)) {
    return Choice::kNotEarly;
  }
  jboolean isInterface = JNI_FALSE;
  if (ourJVMTI->IsInterface(klass, &isInterface) != JVMTI_ERROR_NONE || isInterface == JNI_TRUE) {
    return Choice::kInterface;  // the hook never changes one
  }
  jboolean modifiable = JNI_FALSE;
  if (ourJVMTI->IsModifiableClass(klass, &modifiable) != JVMTI_ERROR_NONE || modifiable != JNI_TRUE) {
    return Choice::kUnmodifiable;
  }
  return Choice::kRetransform;
}

}  // namespace

void EarlyClassAllocations::retransformOnce(JNIEnv* jni) {
  static std::atomic<bool> started{false};
  if (ourOptions.myDisableAlloc || started.exchange(true)) {
    return;
  }
  const int64_t startNs = getTimeNs();
  const int64_t startCPUNs = getCurrentThreadCPUTimeNs();
  ClassesToRetransform selected(jni, "Allocation callbacks of an early class: ");
  KString notTaken;
  {
    JNILocalFrame frame(jni, JNILocalFrame::kSpare);
    jint count = 0;
    KJVMTIMemory<jclass> classes;
    const jvmtiError error = ourJVMTI->GetLoadedClasses(&count, classes.receive());
    frame.ensure(count);
    if (error != JVMTI_ERROR_NONE) {
      Logger::message(KString("The classes loaded before VMStart get no allocation callbacks: JVMTI error ") +
                      jvmtiErrorText(error));
      return;
    }
    LockHolder holder(&ourLock, LOCK_PLACE);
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
      switch (choose(klass, name, bootLoader)) {
        case Choice::kRetransform:
          selected.add(klass, name);
          break;
        case Choice::kUnmodifiable:
          notTaken += KString("\n  ") + name + ": the VM does not let it be retransformed";
          break;
        case Choice::kNotEarly:
        case Choice::kInterface:
          break;
      }
    }
  }
  startEarlyClassAllocations();
  const int refused = selected.retransform();
  Logger::message(KString("Allocation callbacks added to ") + earlyClassesWithAllocationCallbacks() + " of the " +
                  static_cast<int>(selected.size()) + " classes loaded before VMStart, retransformed in " +
                  (getTimeNs() - startNs) / 1000000 + " ms (" + (getCurrentThreadCPUTimeNs() - startCPUNs) / 1000000 +
                  " ms of this thread's CPU)" +
                  (refused > 0 ? KString(" (") + refused + " refused, see above)" : KString()) +
                  (notTaken.empty() ? KString() : KString("; left as loaded:") + notTaken));
}
