#include "agent/ModuleReads.h"

#include <jvmti.h>

#include <atomic>

#include "foundation/JNIHelpers.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"

namespace {

const char kCallbackClass[] = "com/corvane/runtime/Callback";

bool ourNeeded = false;
// Set once at VMInit; Module.isNamed is written before the module is
// published, and read only after it is seen.
std::atomic<jobject> ourCallbackModule{nullptr};
jmethodID ourIsNamed = nullptr;

// Weak global references, guarded by ourModulesLock: the modules made to
// read Callback's, and the module of the last class prepared (a handled
// one, an unnamed one, or one whose read failed), which spares the look
// through the list for the next class of the same module. Weak, since a
// module holds its class loader: a strong one would keep a loader the
// application dropped, and all its classes, from being unloaded. A module
// collected prepares no class again, so its entry is dropped at the next
// addition. The lock is held for the look and the additions only, never
// over Java code.
KImmortal<KLock> ourModulesLockCell;
KLock& ourModulesLock = ourModulesLockCell.myValue;
KImmortal<KVector<jobject>> ourHandledModulesCell(64);
KVector<jobject>& ourHandledModules = ourHandledModulesCell.myValue;
jobject ourLastModule = nullptr;

std::atomic<int> ourLoggedFailures{0};
constexpr int kLoggedFailures = 5;

bool isNamed(JNIEnv* jni, jobject module) {
  const jboolean named = jni->CallBooleanMethod(module, ourIsNamed);
  if (jni->ExceptionCheck()) {
    jni->ExceptionClear();
    return false;
  }
  return named == JNI_TRUE;
}

KString moduleName(JNIEnv* jni, jobject module) {
  jclass moduleClass = jni->GetObjectClass(module);
  jmethodID getName = jni->GetMethodID(moduleClass, "getName", "()Ljava/lang/String;");
  jni->DeleteLocalRef(moduleClass);
  jstring name = getName != nullptr ? static_cast<jstring>(jni->CallObjectMethod(module, getName)) : nullptr;
  if (jni->ExceptionCheck()) {
    jni->ExceptionClear();
  }
  KString text = name != nullptr ? createUTFKStringFromJString(jni, name) : KString("<unnamed>");
  if (name != nullptr) {
    jni->DeleteLocalRef(name);
  }
  return Logger::asOneLine(text);
}

// Under ourModulesLock.
bool isListed(JNIEnv* jni, jobject module) {
  for (int i = 0; i < ourHandledModules.size(); ++i) {
    if (jni->IsSameObject(ourHandledModules.get(i), module)) {
      return true;
    }
  }
  return false;
}

// Under ourModulesLock, for a new module's first class only: the entries of
// modules collected leave the list.
void dropCollected(JNIEnv* jni) {
  for (int i = ourHandledModules.size() - 1; i >= 0; --i) {
    if (jni->IsSameObject(ourHandledModules.get(i), nullptr)) {
      jni->DeleteWeakGlobalRef(static_cast<jweak>(ourHandledModules.get(i)));
      ourHandledModules.removeRange(i, i + 1);
    }
  }
}

// Whether nothing is left to do for the module: the last one seen, or one
// that reads Callback's module already.
bool isDone(JNIEnv* jni, jobject module) {
  LockHolder holder(&ourModulesLock, LOCK_PLACE);
  return (ourLastModule != nullptr && jni->IsSameObject(ourLastModule, module)) || isListed(jni, module);
}

// Books what addRead did: a read added lists the module (once, whichever
// thread came first); either way it becomes the last one seen.
void noteDone(JNIEnv* jni, jobject module, bool readAdded) {
  jobject replaced = nullptr;
  {
    LockHolder holder(&ourModulesLock, LOCK_PLACE);
    if (readAdded && !isListed(jni, module)) {
      dropCollected(jni);
      jobject weak = jni->NewWeakGlobalRef(module);
      if (weak != nullptr) {
        ourHandledModules.add(weak);
      }
    }
    replaced = ourLastModule;
    ourLastModule = jni->NewWeakGlobalRef(module);
  }
  if (replaced != nullptr) {
    jni->DeleteWeakGlobalRef(static_cast<jweak>(replaced));
  }
}

// Makes a named module read Callback's; true when the read is in place.
// With no lock held: both calls run Java code (AddModuleReads calls
// java.base, which may load and initialise classes), and a thread that
// waits for one of the agent's locks in an event handler may hold the VM's
// lock on a class that this code needs.
bool addRead(JNIEnv* jni, jobject module) {
  if (!isNamed(jni, module)) {
    return false;
  }
  const jvmtiError error =
      ourJVMTI->AddModuleReads(module, ourCallbackModule.load(std::memory_order_acquire));
  if (error != JVMTI_ERROR_NONE) {
    // Its instrumented classes will fail at their first traced call; the
    // rest of the application goes on.
    if (ourLoggedFailures.fetch_add(1, std::memory_order_relaxed) < kLoggedFailures) {
      Logger::message(KString("module ") + moduleName(jni, module) +
                      " cannot be made to read the agent's classes: JVMTI error " + static_cast<int>(error));
    }
    return false;
  }
  return true;
}

// Two threads that prepare the first classes of one module at once may both
// add the read: AddModuleReads of a read in place changes nothing, and
// neither returns before the read is in place.
void ensureRead(JNIEnv* jni, jobject module) {
  if (!isDone(jni, module)) {
    noteDone(jni, module, addRead(jni, module));
  }
}

}  // namespace

void ModuleReads::setNeeded(bool needed) {
  ourNeeded = needed;
}

void ModuleReads::onVMInit(JNIEnv* jni) {
  if (!ourNeeded) {
    return;
  }
  jclass callback = findClass(jni, kCallbackClass);
  jobject module = jni->GetModule(callback);
  jni->DeleteLocalRef(callback);
  jclass moduleClass = findClass(jni, "java/lang/Module");
  ourIsNamed = jni->GetMethodID(moduleClass, "isNamed", "()Z");
  jni->DeleteLocalRef(moduleClass);
  if (module == nullptr || ourIsNamed == nullptr) {
    jni->ExceptionClear();
    Logger::message("the agent's module cannot be found: named modules are not made to read it");
    return;
  }
  // Published before the modules are listed: a module defined after the
  // list is taken has its first class prepared after this store, and its
  // ClassPrepare handles it.
  ourCallbackModule.store(jni->NewGlobalRef(module), std::memory_order_release);
  jni->DeleteLocalRef(module);

  JNILocalFrame frame(jni, JNILocalFrame::kSpare);
  jint count = 0;
  KJVMTIMemory<jobject> modules;
  const jvmtiError error = ourJVMTI->GetAllModules(&count, modules.receive());
  frame.ensure(count);
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("the modules cannot be listed: JVMTI error ") + static_cast<int>(error));
    return;
  }
  for (jint i = 0; i < count; ++i) {
    ensureRead(jni, modules.get()[i]);
    jni->DeleteLocalRef(modules.get()[i]);
  }
}

void ModuleReads::onClassPrepare(JNIEnv* jni, jclass klass) {
  if (!ourNeeded || ourCallbackModule.load(std::memory_order_acquire) == nullptr) {
    return;
  }
  jobject module = jni->GetModule(klass);
  if (module == nullptr) {
    jni->ExceptionClear();
    return;
  }
  ensureRead(jni, module);
  jni->DeleteLocalRef(module);
}
