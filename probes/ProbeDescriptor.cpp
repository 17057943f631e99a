/*
 * Builds a probe descriptor from the parts parsed out of a probe class file. The constructor takes
 * ownership of the three callback parameter lists, which the destructor frees, and it starts every
 * descriptor as PROBE_ACTIVE. Method patterns are stored as three parallel lists that
 * addMethodPattern always extends together, so entry k of each list belongs to the same pattern.
 */
#include "probes/ProbeDescriptor.h"

ProbeDescriptor::ProbeDescriptor(const KString& className, const KString& onEnterDescriptor,
                                 const KString& onReturnDescriptor, const KString& onExceptionDescriptor,
                                 KVector<CallbackParameter>* onEnterParameters,
                                 KVector<CallbackParameter>* onReturnParameters,
                                 KVector<CallbackParameter>* onExceptionParameters, bool usesOnEnterResult,
                                 bool onUncaughtExceptionExt, const KString& callbackReturnType,
                                 const KString& thisType, const KVectorSafe<KString>& exceptions)
    : myPatternClasses(10),
      myPatternMethods(10),
      myPatternParameters(10),
      myClassName(className),
      myThisType(thisType),
      myCallbackReturnType(callbackReturnType),
      myExceptions(10),
      myOnEnterParameters(onEnterParameters),
      myOnEnterDescriptor(onEnterDescriptor),
      myOnReturnParameters(onReturnParameters),
      myOnReturnDescriptor(onReturnDescriptor),
      myOnExceptionParameters(onExceptionParameters),
      myOnExceptionDescriptor(onExceptionDescriptor),
      myStatus(PROBE_ACTIVE),
      myOnUncaughtExceptionExt(onUncaughtExceptionExt),
      myUsesOnEnterResult(usesOnEnterResult) {
  // Two callbacks declaring the same exception need one handler type only.
  for (int i = 0; i < exceptions.size(); i++) {
    // Linear find keeps the first occurrence and the declared order, for example A, B, A becomes
    // A, B.
    if (myExceptions.find(exceptions.get(i)) < 0) {
      myExceptions.add(exceptions.get(i));
    }
  }
}

ProbeDescriptor::~ProbeDescriptor() {
  // Any of the three may be null when its callback is absent; deleting null does nothing.
  delete myOnEnterParameters;
  delete myOnReturnParameters;
  delete myOnExceptionParameters;
}

void ProbeDescriptor::addMethodPattern(const KString& classPart, const KString& methodPart,
                                       const KString& parameterPart) {
  // All three lists are appended in one step so their sizes stay equal and the indices stay
  // aligned.
  myPatternClasses.add(classPart);
  myPatternMethods.add(methodPart);
  myPatternParameters.add(parameterPart);
}
