/*
 * Collects the messages of one registration request in myMessages, each with an "Error: " or
 * "Warning: " prefix. The overloads put a location in front of the text, built from the class, the
 * method and the 1-based parameter number. Errors also set myHasErrors; warnings never do. So by
 * default only errors make the result not OK, while with warningsAsErrors any message at all does,
 * and getAllErrors then returns every message.
 */
#include "probes/ProbeCreationResult.h"

#include "foundation/Logger.h"
#include "probes/ProbeDescriptor.h"

namespace {

// Each selected element on a line of its own, the first one after a leading
// line feed, so that the text can follow a caller's own first line.
KString joinArray(const KVectorSafe<KString>* messages, const char* prefix) {
  // Messages are selected by prefix; getAllMessages, and getAllErrors under warningsAsErrors, pass
  // an empty prefix so that nothing is filtered out.
  KASSERT(messages);
  KString joined;
  for (int i = 0; i < messages->size(); i++) {
    if (messages->get(i).startsWith(prefix)) {
      joined += "\n";
      joined += messages->get(i);
    }
  }
  return joined;
}

KString classPart(const KString& className) { return KString("probe class ") + className; }

KString methodPart(const KString& className, const KString& methodName) {
  return classPart(className) + ", method " + methodName;
}

KString parameterPart(const KString& className, const KString& methodName, int parameterIndex) {
  // Shows the 0-based index 1-based: index 0 of method m in class C gives "probe class C, method
  // m, parameter #1".
  return methodPart(className, methodName) + ", parameter #" + (parameterIndex + 1);
}

}  // namespace

ProbeCreationResult::ProbeCreationResult(bool warningsAsErrors)
    : myDescriptors(10), myMessages(10), myClassesNotFound(10), myScannedClasses(10), myWarningsAsErrors(warningsAsErrors),
      myHasErrors(false) {}

ProbeCreationResult::~ProbeCreationResult() {
  // An OK result has handed its descriptors to the registry.
  if (!isOK()) {
    // Deleting a descriptor also frees its three callback parameter lists, so nothing here touches
    // them separately.
    myDescriptors.deleteContent();
  }
}

void ProbeCreationResult::addError(const KString& message) {
  myMessages.add(KString("Error: ") + message);
  myHasErrors = true;
}

void ProbeCreationResult::addError(const KString& className, const KString& message) {
  addError(classPart(className) + ": " + message);
}

void ProbeCreationResult::addError(const KString& className, const KString& methodName, const KString& message) {
  addError(methodPart(className, methodName) + ": " + message);
}

void ProbeCreationResult::addError(const KString& className, const KString& methodName, int parameterIndex,
                                   const KString& message) {
  addError(parameterPart(className, methodName, parameterIndex) + ": " + message);
}

// Leaves myHasErrors alone; a warning affects isOK only when warnings count as errors.
void ProbeCreationResult::addWarning(const KString& message) { myMessages.add(KString("Warning: ") + message); }

void ProbeCreationResult::addWarning(const KString& className, const KString& message) {
  addWarning(classPart(className) + ": " + message);
}

void ProbeCreationResult::addWarning(const KString& className, const KString& methodName, const KString& message) {
  addWarning(methodPart(className, methodName) + ": " + message);
}

void ProbeCreationResult::addWarning(const KString& className, const KString& methodName, int parameterIndex,
                                     const KString& message) {
  addWarning(parameterPart(className, methodName, parameterIndex) + ": " + message);
}

// For example, one warning and no errors is OK by default, but not OK with warningsAsErrors.
bool ProbeCreationResult::isOK() const { return myWarningsAsErrors ? myMessages.empty() : !myHasErrors; }

KString ProbeCreationResult::getAllErrors() const {
  return joinArray(&myMessages, myWarningsAsErrors ? "" : "Error: ");
}

KString ProbeCreationResult::getAllMessages() const { return joinArray(&myMessages, ""); }

KString ProbeCreationResult::getScannedClasses() const {
  KString joined;
  for (int i = 0; i < myScannedClasses.size(); i++) {
    if (i > 0) {
      joined += ", ";
    }
    joined += myScannedClasses.get(i);
  }
  return joined;
}

void ProbeCreationResult::logRegisteredProbeClasses() const {
  KString list;
  for (int i = 0; i < myDescriptors.size(); i++) {
    // The name comes from the probe's class file: its control characters
    // are shown escaped so that it cannot start a log line of its own.
    list += "\n  Registered: ";
    list += Logger::asOneLine(myDescriptors.get(i)->myClassName);
  }
  // Runs after the escaping and turns the internal names into dotted ones; the fixed "Registered:
  // " text holds no '/'.
  list.replace('/', '.');
  Logger::message(KString("Successfully registered probe classes: ") + myDescriptors.size() + list);
}
