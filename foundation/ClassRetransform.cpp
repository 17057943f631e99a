/*
 * Holds chosen classes as global references beside their names and retransforms a range of them.
 * On a refusal it bisects the range with an explicit stack until each refused class stands alone
 * and is logged. The destructor deletes every reference that add kept.
 */
#include "foundation/ClassRetransform.h"

#include <jvmti.h>

#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"

ClassesToRetransform::~ClassesToRetransform() {
  for (jclass klass : myClasses) {
    myJNI->DeleteGlobalRef(klass);
  }
}

void ClassesToRetransform::add(jclass klass, const KString& name) {
  // A class whose global reference fails is neither held nor named, so myClasses and myNames keep
  // the same indices.
  jclass global = static_cast<jclass>(myJNI->NewGlobalRef(klass));
  if (global == nullptr) {
    myJNI->ExceptionClear();
    Logger::message(KString(myLogPrefix) + name + " skipped: no global reference");
    return;
  }
  myClasses.push_back(global);
  myNames.push_back(name);
}

int ClassesToRetransform::retransform(size_t from, size_t count) const {
  if (from >= myClasses.size() || count == 0) {
    return 0;
  }
  // count is held to the classes left: with 8 classes, retransform(6, 5) takes 2.
  if (count > myClasses.size() - from) {
    count = myClasses.size() - from;
  }
  jvmtiError error = ourJVMTI->RetransformClasses(static_cast<jint>(count), &myClasses[from]);
  if (error == JVMTI_ERROR_NONE) {
    return 0;
  }
  Logger::message(KString("Class retransform failed: JVMTI error ") + jvmtiErrorText(error) +
                  "; retransforming the classes in smaller batches");
  struct Range {
    size_t myFrom;
    size_t myCount;
    jvmtiError myError;
  };
  int refusedClasses = 0;
  // Explicit stack, no recursion.
  std::vector<Range> refused{{from, count, error}};
  while (!refused.empty()) {
    const Range range = refused.back();
    refused.pop_back();
    // A class refused alone is not split further; its error comes from the call that tried it by
    // itself.
    if (range.myCount == 1) {
      Logger::message(KString("Class retransform failed for ") + myNames[range.myFrom] + ": JVMTI error " +
                      jvmtiErrorText(range.myError));
      refusedClasses++;
      continue;
    }
    // The second half goes on the stack first, so that refused classes are
    // logged in the order of the batch.
    const size_t firstCount = range.myCount / 2;
    Range halves[2] = {{range.myFrom + firstCount, range.myCount - firstCount, JVMTI_ERROR_NONE},
                       {range.myFrom, firstCount, JVMTI_ERROR_NONE}};
    for (Range& half : halves) {
      half.myError = ourJVMTI->RetransformClasses(static_cast<jint>(half.myCount), &myClasses[half.myFrom]);
      if (half.myError != JVMTI_ERROR_NONE) {
        refused.push_back(half);
      }
    }
  }
  return refusedClasses;
}
