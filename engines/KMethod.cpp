/*
 * Finds or creates the row of the method table for a method, by name, descriptor and class.
 * getByName interns the three texts, looks the triple up in the identity index and, on a miss,
 * takes a new row, fills it, lets the filters and the name checks set its flags, and indexes it.
 * getMethodByName converts a JVM class signature to a dotted name first. getMethodByID caches each
 * method id it resolves, so later sights of it skip JVMTI.
 */
#include "engines/KMethod.h"

#include <jvmti.h>

#include <cstring>

#include "database/DB.h"
#include "database/StringPool.h"
#include "engines/Filter.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

constexpr int kMapCapacity = 1000;

KImmortal<MethodIdentityIndex> ourIntTriple2MethodIndexCell(kMapCapacity);

// Decided by the method name alone, whatever its class or descriptor.
bool isProbeCallbackName(const char* name) {
  return std::strcmp(name, "onEnter") == 0 || std::strcmp(name, "onReturn") == 0 ||
         std::strcmp(name, "onUncaughtException") == 0 || std::strcmp(name, "onUncaughtExceptionExt") == 0;
}

// Such a method is met again at every sample of its stack; the log tells of
// the first few only. Guarded by ourLock like the rest of the registry.
constexpr int kLoggedUnnamedMethods = 20;
int ourUnnamedMethodCount = 0;

// Counts every failure but logs only the first kLoggedUnnamedMethods, the last with a note that
// logging stops; it returns 0, the no-method index, so a caller can return its result directly.
int logUnnamedMethod(const char* what, jvmtiError error) {
  ourUnnamedMethodCount++;
  if (ourUnnamedMethodCount <= kLoggedUnnamedMethods) {
    KString line = KString("Cannot name a method on a stack: ") + what + " failed (JVMTI error " +
                   KString((long)error) + "); frame left out";
    if (ourUnnamedMethodCount == kLoggedUnnamedMethods) {
      line += "; further such frames are not logged";
    }
    Logger::message(line, nullptr);
  }
  return 0;
}

}  // namespace

MethodIdentityIndex& ourIntTriple2MethodIndex = ourIntTriple2MethodIndexCell.myValue;

int KMethod::getByName(const char* methodName, const char* methodSignature, const char* className) {
  KASSERT_OUR_LOCK_HELD();
  KASSERT(methodName != nullptr);
  KASSERT(methodSignature != nullptr);
  KASSERT(className != nullptr);
  StringPool* strings = ourDB->stringPool;
  // Each text is interned, created when missing, so the three ids are the method's identity
  // however it was met.
  IntTriple key(strings->getDBIndex(methodName, true), strings->getDBIndex(methodSignature, true),
                strings->getDBIndex(className, true));
  int index = ourIntTriple2MethodIndex.get(key);
  // Method indexes are positive (asserted below), so 0 means the triple is new.
  if (index != 0) {
    return index;
  }

  // The identity fields are filled before the put below, as the index reads a method's triple back
  // from its row.
  index = ourDB->methodTable->getIndexPool().nextIndex();
  KASSERT(index > 0);
  MethodRecord* record = ourDB->methodTable->getRecord(index);
  record->nameSid = key.myFirst;
  record->signatureSid = key.mySecond;
  record->classSid = key.myThird;
  // Filters may set their bits first; the bits below are only or-ed in, never cleared.
  Filter::applyFilters(record);
  // The Callback class and natives renamed with ourNativeMethodPrefix both get
  // kMethodAgentCallback; isCallbackClassMethodIndex tells them apart by class name.
  if (std::strcmp(className, kCallbackClassName) == 0 ||
      KString::startsWith(methodName, ourNativeMethodPrefix)) {
    record->flags |= kMethodAgentCallback;
  }
  if (isProbeCallbackName(methodName)) {
    record->flags |= kMethodProbeCallback;
  }
  record->stamp = ourDB->myCurrentStamp;
  ourIntTriple2MethodIndex.put(key, index);
  return index;
}

int getMethodByName(const char* classSignature, const char* methodName, const char* methodSignature) {
  KASSERT(classSignature != nullptr);
  KASSERT(methodName != nullptr);
  KASSERT(methodSignature != nullptr);
  // Allocated by classSignature2fqName and freed with delete[] once the index is known.
  char* className = classSignature2fqName(classSignature);
  int index = KMethod::getByName(methodName, methodSignature, className);
  KASSERT(index != 0);
  delete[] className;
  return index;
}

int getMethodByID(JNIEnv* jni, jmethodID method) {
  KASSERT(method != nullptr);
  KASSERT_OUR_LOCK_HELD();
  // Only successes are cached, so an id JVMTI cannot name is asked again, and counted, at each
  // sight.
  int cached = ourMethodID2MethodIndex.get(method);
  if (cached != 0) {
    return cached;
  }

  // A method id that JVMTI cannot resolve (its class was unloaded after the
  // stack was taken, a VM quirk) is the application's state, not a broken
  // invariant of the agent: the frame is left out and profiling goes on.
  KJVMTIMemory<char> name;
  KJVMTIMemory<char> signature;
  jvmtiError error = ourJVMTI->GetMethodName(method, name.receive(), signature.receive(), nullptr);
  if (error != JVMTI_ERROR_NONE) {
    return logUnnamedMethod("GetMethodName", error);
  }
  if (name.get() == nullptr || signature.get() == nullptr) {
    return logUnnamedMethod("GetMethodName", JVMTI_ERROR_NONE);
  }
  jclass declaringClass = nullptr;
  error = ourJVMTI->GetMethodDeclaringClass(method, &declaringClass);
  if (error != JVMTI_ERROR_NONE || declaringClass == nullptr) {
    return logUnnamedMethod("GetMethodDeclaringClass", error);
  }
  KJVMTIMemory<char> classSignature;
  error = ourJVMTI->GetClassSignature(declaringClass, classSignature.receive(), nullptr);
  // Released before the result is checked, so the failing return below leaks no local reference.
  jni->DeleteLocalRef(declaringClass);
  // An empty signature fails too, logged with whatever error was returned, possibly none.
  if (error != JVMTI_ERROR_NONE || classSignature.get() == nullptr || classSignature.get()[0] == 0) {
    return logUnnamedMethod("GetClassSignature", error);
  }

  int index = getMethodByName(classSignature.get(), name.get(), signature.get());
  ourMethodID2MethodIndex.put(method, index);
  return index;
}

bool isCallbackClassMethodIndex(int method) {
  KASSERT_OUR_LOCK_HELD();
  const MethodRecord* record = ourDB->methodTable->getRecord(method);
  // The flag is a cheap first test; only flagged methods pay for the string lookup.
  if ((record->flags & kMethodAgentCallback) == 0) {
    return false;
  }
  const StringRecord* name = ourDB->stringTable->findRecord(record->classSid);
  return name != nullptr && name->body != nullptr && std::strcmp(name->body, kCallbackClassName) == 0;
}
