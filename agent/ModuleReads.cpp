#include "agent/ModuleReads.h"

#include <jvmti.h>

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
// Global references, guarded by ourLock.
jobject ourCallbackModule = nullptr;
jobject ourLastModule = nullptr;  // the module of the last prepared class
jmethodID ourIsNamed = nullptr;
KImmortal<KVector<jobject>> ourHandledModulesCell(64);
KVector<jobject>& ourHandledModules = ourHandledModulesCell.myValue;
int ourLoggedFailures = 0;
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

bool isHandled(JNIEnv* jni, jobject module) {
  for (int i = 0; i < ourHandledModules.size(); ++i) {
    if (jni->IsSameObject(ourHandledModules.get(i), module)) {
      return true;
    }
  }
  return false;
}

void addRead(JNIEnv* jni, jobject module) {
  if (isHandled(jni, module) || !isNamed(jni, module)) {
    return;
  }
  const jvmtiError error = ourJVMTI->AddModuleReads(module, ourCallbackModule);
  if (error != JVMTI_ERROR_NONE) {
    // Its instrumented classes will fail at their first traced call; the
    // rest of the application goes on.
    if (++ourLoggedFailures <= kLoggedFailures) {
      Logger::message(KString("module ") + moduleName(jni, module) +
                      " cannot be made to read the agent's classes: JVMTI error " + static_cast<int>(error));
    }
    return;
  }
  jobject global = jni->NewGlobalRef(module);
  if (global != nullptr) {
    ourHandledModules.add(global);
  }
}

void rememberLast(JNIEnv* jni, jobject module) {
  if (ourLastModule != nullptr) {
    jni->DeleteGlobalRef(ourLastModule);
  }
  ourLastModule = jni->NewGlobalRef(module);
}

}  // namespace

void ModuleReads::setNeeded(bool needed) {
  ourNeeded = needed;
}

void ModuleReads::onVMInit(JNIEnv* jni) {
  if (!ourNeeded) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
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
  ourCallbackModule = jni->NewGlobalRef(module);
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
    addRead(jni, modules.get()[i]);
    jni->DeleteLocalRef(modules.get()[i]);
  }
}

void ModuleReads::onClassPrepare(JNIEnv* jni, jclass klass) {
  if (!ourNeeded || ourCallbackModule == nullptr) {
    return;
  }
  jobject module = jni->GetModule(klass);
  if (module == nullptr) {
    jni->ExceptionClear();
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (ourLastModule == nullptr || !jni->IsSameObject(ourLastModule, module)) {
    addRead(jni, module);
    rememberLast(jni, module);
  }
  jni->DeleteLocalRef(module);
}
