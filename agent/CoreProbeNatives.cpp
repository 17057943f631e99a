// The Core natives that register, unregister and list probe classes at run
// time and extend the path where probe classes are looked up by name.
//
// Locks: each native holds ourProbeRegistrationLock for its whole work, so
// two registrations (or a registration and an unregistration) never
// interleave, and the probe class path list only changes under it. The
// class-load hook never takes this lock. The registry changes its descriptor
// list under ourLock itself; this file never holds ourLock, because what it
// calls runs Java code (the class tree of the retransformation, the system
// class loader's search path) and RetransformClasses, whose hook calls take
// ourLock on this thread: the order is always registration lock, then
// ourLock.
//
// Everything from Java is outside input: a null array or element, an empty
// class file or a malformed probe class ends as an error text returned to
// Java (registration) or a skipped element (paths, names to unregister),
// never as a crash.

#include <jni.h>

#include "agent/CoreNatives.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"
#include "foundation/Logger.h"
#include "probes/ProbeCreationResult.h"
#include "probes/Probes.h"

namespace {

// Never destroyed: a registration may still run while the process exits.
KImmortal<KLock> ourProbeRegistrationLockCell;
KLock& ourProbeRegistrationLock = ourProbeRegistrationLockCell.myValue;

// Reads element i of a String[]; false leaves a Java exception pending.
bool readStringElement(JNIEnv* jni, jobjectArray array, int i, bool* op_isNull, KString* op_text) {
  jstring element = static_cast<jstring>(jni->GetObjectArrayElement(array, i));
  if (jni->ExceptionCheck()) {
    return false;
  }
  *op_isNull = element == nullptr;
  if (element != nullptr) {
    *op_text = createUTFKStringFromJString(jni, element);
    jni->DeleteLocalRef(element);
    if (jni->ExceptionCheck()) {
      return false;
    }
  }
  return true;
}

// Reads element i of a byte[][] into op_bytes; false leaves a Java exception
// pending.
bool readClassFileElement(JNIEnv* jni, jobjectArray array, int i, bool* op_isNull, KVector<unsigned char>* op_bytes) {
  jbyteArray element = static_cast<jbyteArray>(jni->GetObjectArrayElement(array, i));
  if (jni->ExceptionCheck()) {
    return false;
  }
  *op_isNull = element == nullptr;
  if (element == nullptr) {
    return true;
  }
  const jsize length = jni->GetArrayLength(element);
  for (jsize k = 0; k < length; ++k) {
    op_bytes->add(0);
  }
  if (length > 0) {
    jni->GetByteArrayRegion(element, 0, length, reinterpret_cast<jbyte*>(op_bytes->data()));
  }
  jni->DeleteLocalRef(element);
  return !jni->ExceptionCheck();
}

KString slashesToDots(const KString& text) {
  KString copy(text);
  copy.replace('/', '.');
  return copy;
}

// The end of both registration natives, once the result holds the
// descriptors of the request (or its errors).
jstring completeRegistration(JNIEnv* jni, ProbeCreationResult& result, const char* reason) {
  if (result.isOK()) {
    Probes::addProbes(&result);
  }
  if (result.isOK()) {
    Logger::message(result.getAllMessages());  // warnings; nothing when there are none
    result.logRegisteredProbeClasses();
    Probes::retransformClassesForChangedProbes(jni, reason);
    return nullptr;
  }
  // The result deletes the descriptors it still holds when it goes.
  Logger::message(result.getAllMessages());
  KString errors = result.getAllErrors();
  if (errors.empty()) {
    errors = "\nError: probe registration failed";
  }
  jstring text = newStringUTF(jni, errors);
  if (text == nullptr) {
    // Null would read as success on the Java side.
    throwException(jni, "probe registration failed; the agent log holds the reasons");
  }
  return text;
}

}  // namespace

jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByName(JNIEnv* jni, jclass, jobjectArray classNames,
                                                                   jboolean warningsAsErrors) {
  LockHolder holder(&ourProbeRegistrationLock, LOCK_PLACE);
  ProbeCreationResult result(warningsAsErrors == JNI_TRUE);
  if (classNames == nullptr) {
    result.addError("no probe class names given (null array)");
    return completeRegistration(jni, result, "registerByName");
  }
  const jsize count = jni->GetArrayLength(classNames);
  if (count == 0) {
    return nullptr;
  }
  KVectorSafe<KString> names(count);
  for (jsize i = 0; i < count; ++i) {
    bool isNull = false;
    KString name;
    if (!readStringElement(jni, classNames, i, &isNull, &name)) {
      return nullptr;  // the Java exception goes back to the caller
    }
    if (isNull) {
      result.addError(KString("probe class name #") + (i + 1) + " is null");
    } else {
      names.add(name);
    }
  }
  if (result.isOK()) {
    Probes::createProbeDescriptors(&names, PROBE_NEW, &result);
  }
  return completeRegistration(jni, result, "registerByName");
}

jstring JNICALL Java_com_corvane_runtime_Core_registerProbesByBytecode(JNIEnv* jni, jclass, jobjectArray classFiles,
                                                                       jboolean warningsAsErrors) {
  LockHolder holder(&ourProbeRegistrationLock, LOCK_PLACE);
  ProbeCreationResult result(warningsAsErrors == JNI_TRUE);
  if (classFiles == nullptr) {
    result.addError("no probe class files given (null array)");
    return completeRegistration(jni, result, "registerByBytecode");
  }
  const jsize count = jni->GetArrayLength(classFiles);
  if (count == 0) {
    return nullptr;
  }
  // A null element closes a group of classes (a probe class and its nested
  // classes, say): each group must yield at least one probe.
  int groupStart = result.myDescriptors.size();
  for (jsize i = 0; i < count; ++i) {
    bool isNull = false;
    KVector<unsigned char> bytes(1024);
    if (!readClassFileElement(jni, classFiles, i, &isNull, &bytes)) {
      return nullptr;  // the Java exception goes back to the caller
    }
    if (isNull) {
      if (result.isOK() && result.myDescriptors.size() == groupStart) {
        result.addError(KString("no probes found among these classes: ") + result.getScannedClasses());
      }
      result.myScannedClasses.clear();
      groupStart = result.myDescriptors.size();
    } else if (bytes.size() == 0) {
      result.addError(KString("probe class file #") + (i + 1) + " is empty");
    } else {
      Probes::createProbeDescriptor(&bytes, PROBE_NEW, &result);
    }
  }
  return completeRegistration(jni, result, "registerByBytecode");
}

void JNICALL Java_com_corvane_runtime_Core_unregisterProbes(JNIEnv* jni, jclass, jobjectArray classNames) {
  LockHolder holder(&ourProbeRegistrationLock, LOCK_PLACE);
  KVectorSafe<KString> removed(10);
  bool retransform = false;
  const jsize count = classNames == nullptr ? 0 : jni->GetArrayLength(classNames);
  for (jsize i = 0; i < count; ++i) {
    bool isNull = false;
    KString name;
    if (!readStringElement(jni, classNames, i, &isNull, &name)) {
      return;  // the Java exception goes back to the caller
    }
    if (!isNull) {
      retransform |= Probes::removeProbes(name, &removed);
    }
  }
  if (retransform) {
    Probes::retransformClassesForChangedProbes(jni, "unregister");
  }
  KString list;
  for (int i = 0; i < removed.size(); ++i) {
    list += KString("\n  Unregistered: ") + removed.get(i);
  }
  Logger::message(KString("Unregistered probe classes: ") + removed.size() + slashesToDots(list));
}

void JNICALL Java_com_corvane_runtime_Core_addProbePaths(JNIEnv* jni, jclass, jobjectArray paths) {
  LockHolder holder(&ourProbeRegistrationLock, LOCK_PLACE);
  const jsize count = paths == nullptr ? 0 : jni->GetArrayLength(paths);
  for (jsize i = 0; i < count; ++i) {
    bool isNull = false;
    KString path;
    if (!readStringElement(jni, paths, i, &isNull, &path)) {
      return;  // the Java exception goes back to the caller
    }
    if (isNull || path.empty()) {
      Logger::message(KString("probe path #") + (i + 1) + " skipped: it is null or empty");
      continue;
    }
    if (!Probes::acceptsClassPathElement(path)) {
      continue;
    }
    // In the live phase the VM takes only jar files for the system class
    // loader; a directory is refused there but still searched for probes
    // registered by name.
    const jvmtiError error = ourJVMTI->AddToSystemClassLoaderSearch(path.c_str());
    if (error != JVMTI_ERROR_NONE) {
      Logger::message(KString("probe path ") + Logger::asOneLine(path) +
                      " not added to the system class loader search: JVMTI error " + static_cast<int>(error));
    }
    Probes::ourProbeClassPathElements.add(path);
  }
}

jobjectArray JNICALL Java_com_corvane_runtime_Core_getProbes(JNIEnv* jni, jclass, jint kind) {
  KVectorSafe<KString> classes(10);
  {
    LockHolder holder(&ourProbeRegistrationLock, LOCK_PLACE);
    Probes::getTopProbeClasses(&classes, kind);
  }
  jclass stringClass = jni->FindClass("java/lang/String");
  if (stringClass == nullptr) {
    return nullptr;  // its exception goes back to the caller
  }
  jobjectArray array = jni->NewObjectArray(classes.size(), stringClass, nullptr);
  jni->DeleteLocalRef(stringClass);
  if (array == nullptr) {
    jni->ExceptionClear();
    return nullptr;
  }
  for (int i = 0; i < classes.size(); ++i) {
    jstring name = newStringUTF(jni, classes.get(i));
    if (name == nullptr) {
      jni->DeleteLocalRef(array);
      return nullptr;
    }
    jni->SetObjectArrayElement(array, i, name);
    jni->DeleteLocalRef(name);
  }
  return array;
}
