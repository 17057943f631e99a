/*
 * Turns the instrumentation's class names into method indexes through the method registry, or's
 * flag bits into a method's row, and passes allocation-reporting notes to AllocationRecorder.
 */
#include "engines/MethodIDProvider.h"

#include "database/DB.h"
#include "engines/AllocationRecorder.h"
#include "engines/KMethod.h"
#include "foundation/KAssert.h"
#include "foundation/KString.h"

int MethodIDProvider::getMethodID(const char* className, const char* methodName,
                                  const char* methodSignature) const {
  KASSERT(className != nullptr);
  int methodIndex;
  // A name already in signature form is passed on as it is; an internal name such as
  // java/lang/Thread becomes Ljava/lang/Thread; first.
  if (KString::startsWith(className, "L") && KString::endsWith(className, ";")) {
    methodIndex = getMethodByName(className, methodName, methodSignature);
  } else {
    KString signature = KString("L") + className + ";";
    methodIndex = getMethodByName(signature.c_str(), methodName, methodSignature);
  }
  KASSERT_TEXT(methodIndex != 0, "methodIndex");
  return methodIndex;
}

void MethodIDProvider::addMethodFlags(int methodId, int flags) const {
  KASSERT(methodId > 0);
  // The bits are or-ed in, keeping those set before.
  ourDB->methodTable->getRecord(methodId)->flags |= flags;
}

void MethodIDProvider::noteAllocationsReported(int methodId) const {
  AllocationRecorder::noteReportingMethod(methodId);
}
