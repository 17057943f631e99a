#include "engines/ClassNameTags.h"

#include <cstring>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

constexpr int kLoggedFailures = 10;
const char kUnknownName[] = "<unknown>";

jvmtiIterationControl JNICALL clearTagCallback(jlong, jlong, jlong* tag, void*) {
  *tag = 0;
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

ClassNameTags::ClassNameTags(jvmtiEnv* const* space) : mySpace(space), myNames(16), myLoggedFailures(0) {
}

int ClassNameTags::add(char* name) {
  myNames.add(name);
  return myNames.size();
}

int ClassNameTags::nameOf(JNIEnv* jni, jobject object, bool tagObject) {
  jvmtiEnv* space = *mySpace;
  if (object == nullptr) {
    for (int i = 0; i < myNames.size(); i++) {
      if (std::strcmp(myNames.get(i), kUnknownName) == 0) return i + 1;
    }
    char* copy = new char[sizeof kUnknownName];
    std::memcpy(copy, kUnknownName, sizeof kUnknownName);
    return add(copy);
  }
  jlong tag = 0;
  jvmtiError error = JVMTI_ERROR_NONE;
  if (tagObject) {
    error = space->GetTag(object, &tag);
  }
  if (error == JVMTI_ERROR_NONE && tag == 0) {
    jclass klass = jni->GetObjectClass(object);
    error = space->GetTag(klass, &tag);
    if (error == JVMTI_ERROR_NONE && tag == 0) {
      KJVMTIMemory<char> signature;
      error = ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr);
      if (error == JVMTI_ERROR_NONE && signature.get() != nullptr) {
        tag = add(classSignature2fqName(signature.get()));
        error = space->SetTag(klass, tag);
      }
    }
    jni->DeleteLocalRef(klass);
    if (error == JVMTI_ERROR_NONE && tag != 0 && tagObject) {
      error = space->SetTag(object, tag);
    }
  }
  if (error != JVMTI_ERROR_NONE || tag <= 0 || tag > myNames.size()) {
    if (myLoggedFailures < kLoggedFailures) {
      myLoggedFailures++;
      Logger::message(KString("Cannot name the class of an object: ") + jvmtiErrorText(error), nullptr);
    }
    return 0;
  }
  return static_cast<int>(tag);
}

int ClassNameTags::stringID(int entry) const {
  return ourDB->stringPool->getDBIndex(myNames.get(entry - 1), true);
}

void ClassNameTags::clear() {
  jvmtiEnv* space = *mySpace;
  if (space != nullptr &&
      space->IterateOverHeap(JVMTI_HEAP_OBJECT_TAGGED, clearTagCallback, nullptr) != JVMTI_ERROR_NONE) {
    // Tags left on objects still name these entries, so they stay; the
    // walk fails only in a VM that is going away.
    return;
  }
  for (int i = 0; i < myNames.size(); i++) {
    delete[] myNames.get(i);
  }
  myNames.clear();
}
