/*
 * Picks the methods of one class that a probe applies to and hands each one to
 * instrumentMethodByProbeDescriptor. It skips a method that has no code, or whose return type
 * differs from the probe's callback return type when one is set, or that matches none of the given
 * pattern positions. It also skips, with a logged warning, a method that does not declare every
 * exception the probe declares. The probe's callback references are shared by all methods of the
 * class.
 */
#include "instrumentation/ProbeInstrumenter.h"

#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"
#include "instrumentation/ProbeMethodRewriter.h"
#include "instrumentation/ProbeSignatures.h"

namespace {

KString dotted(const KString& name) {
  KString copy = name;
  copy.replace('/', '.');
  return copy;
}

// Constructors are matched by the class's simple name: what follows the last
// '/' or '$' (a nested class's own name), or the whole name in the default
// package.
KString simpleClassName(const KString& className) {
  int slash = className.lastIndexOf('/');
  int dollar = className.lastIndexOf('$');
  int cut = slash > dollar ? slash : dollar;
  // For java/util/Map$Entry the cut falls at '$' and gives Entry; a cut at position 0 or none at
  // all keeps the whole name.
  return cut > 0 ? className.substring(cut + 1) : className;
}

KString returnTypeOf(const KString& descriptor) {
  int close = descriptor.lastIndexOf(')');
  // For (ILjava/lang/String;)V this gives V; a descriptor without ')' is returned unchanged.
  return close >= 0 ? descriptor.substring(close + 1) : descriptor;
}

bool matchesSomePattern(const ProbeDescriptor* probe, const KVector<int>* patterns, const KString& name,
                        const KString& parameters) {
  for (int i = 0; i < patterns->size(); i++) {
    int k = patterns->get(i);
    // A pattern position past the end of either list is skipped rather than read.
    if (k < 0 || k >= probe->myPatternMethods.size() || k >= probe->myPatternParameters.size()) {
      continue;
    }
    // The name and the converted parameter list must both match at the same pattern position.
    if (wildcardMatch(probe->myPatternMethods.get(k).c_str(), name.c_str()) &&
        wildcardMatch(probe->myPatternParameters.get(k).c_str(), parameters.c_str())) {
      return true;
    }
  }
  return false;
}

// The callbacks may declare checked exceptions only where the method
// declares them too, or the inserted calls would throw what the method's
// callers do not expect.
bool declaresProbeExceptions(const ProbeDescriptor* probe, const MethodInfo* method) {
  if (probe->myExceptions.empty()) {
    return true;
  }
  KVectorSafe<KString> declared(4);
  method->fillExceptions(&declared);
  for (int i = 0; i < probe->myExceptions.size(); i++) {
    // Each probe exception must appear among the method's declared exceptions, as found by find on
    // the filled list.
    if (declared.find(probe->myExceptions.get(i)) < 0) {
      return false;
    }
  }
  return true;
}

// Constant-pool indices of the probe's callbacks in this class; -1 means the probe has no such
// callback, and onEnterReturnType stays V when there is no onEnter.
struct CallbackRefs {
  int onEnter = -1;
  int onReturn = -1;
  int onException = -1;
  KString onEnterReturnType = "V";
};

int methodRef(ClassFile* classFile, int classIndex, const char* name, const KString& descriptor) {
  return classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(name),
                                          classFile->findOrCreateUtf8(descriptor));
}

void createReferences(const ProbeDescriptor* probe, ClassFile* classFile, CallbackRefs* refs) {
  int probeClass = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(probe->myClassName));
  if (!probe->myOnEnterDescriptor.empty()) {
    refs->onEnter = methodRef(classFile, probeClass, "onEnter", probe->myOnEnterDescriptor);
    refs->onEnterReturnType = returnTypeOf(probe->myOnEnterDescriptor);
  }
  if (!probe->myOnReturnDescriptor.empty()) {
    refs->onReturn = methodRef(classFile, probeClass, "onReturn", probe->myOnReturnDescriptor);
  }
  if (!probe->myOnExceptionDescriptor.empty()) {
    // The name follows the myOnUncaughtExceptionExt flag; both variants use the one exception
    // descriptor.
    refs->onException = methodRef(classFile, probeClass,
                                  probe->myOnUncaughtExceptionExt ? "onUncaughtExceptionExt" : "onUncaughtException",
                                  probe->myOnExceptionDescriptor);
  }
}

}  // namespace

bool instrumentClassByProbeDescriptor(const ProbeDescriptor* probeDescriptor, const KVector<int>* matchingPatterns,
                                      ClassFile* classFile) {
  KASSERT_TEXT(probeDescriptor, "probeDescriptor");
  KASSERT_TEXT(matchingPatterns, "matchingPatterns");
  KASSERT_TEXT(classFile, "classFile");
  const KString& className = classFile->getSignature();
  // Constructors are matched against the patterns under this simple name rather than <init>.
  const KString constructorName = simpleClassName(className);
  const KString& wantedReturnType = probeDescriptor->getCallbackReturnType();
  CallbackRefs refs;
  bool referencesMade = false;
  bool rewritten = false;
  const KVector<MethodInfo*>& methods = classFile->getMethods();
  for (int i = 0; i < methods.size(); i++) {
    MethodInfo* method = methods.get(i);
    KASSERT_TEXT(method, "currentMethod");
    if (method->getCodeAttribute() == nullptr) {
      continue;
    }
    const KString& descriptor = method->getDescriptor();
    // An empty callback return type accepts every return type.
    if (!wantedReturnType.empty() && wantedReturnType != returnTypeOf(descriptor)) {
      continue;
    }
    const KString& name = method->getName() == "<init>" ? constructorName : method->getName();
    const KString parameters = convertSignature(descriptor);
    if (!matchesSomePattern(probeDescriptor, matchingPatterns, name, parameters)) {
      continue;
    }
    if (!declaresProbeExceptions(probeDescriptor, method)) {
      Logger::message(KString("Warning: ") + dotted(className) + "." + name + "(" + parameters + ")" +
                      " not instrumented by probe " + dotted(probeDescriptor->myClassName) +
                      " because probe callbacks throw exceptions non-thrown in the method");
      continue;
    }
    // References are created only once some method has passed every check, so a class with no
    // selected method gets no new constants.
    if (!referencesMade) {
      createReferences(probeDescriptor, classFile, &refs);
      referencesMade = true;
    }
    // The rewriter may still refuse this method; the constants created above then stay in the
    // pool.
    if (instrumentMethodByProbeDescriptor(classFile, method, probeDescriptor, refs.onEnter, refs.onReturn,
                                          refs.onException, refs.onEnterReturnType)) {
      rewritten = true;
    }
  }
  return rewritten;
}
