#ifndef CVP_PROBES_PROBECREATIONRESULT_H
#define CVP_PROBES_PROBECREATIONRESULT_H

// The outcome of one probe registration request: the descriptors it created,
// the errors and warnings for the user ("Error: ..." / "Warning: ..."), and
// the names of the classes it read. Problems of probe classes are never
// fatal; they end up here.

#include "foundation/KString.h"
#include "foundation/KVector.h"

class ProbeDescriptor;

class ProbeCreationResult {
 public:
  explicit ProbeCreationResult(bool warningsAsErrors);
  // Deletes the descriptors it still holds when the request is not OK (an OK
  // request has handed them to the registry).
  ~ProbeCreationResult();
  ProbeCreationResult(const ProbeCreationResult&) = delete;
  ProbeCreationResult& operator=(const ProbeCreationResult&) = delete;

  // parameterIndex is 0-based and shown 1-based.
  void addError(const KString& message);
  void addError(const KString& className, const KString& message);
  void addError(const KString& className, const KString& methodName, const KString& message);
  void addError(const KString& className, const KString& methodName, int parameterIndex, const KString& message);
  void addWarning(const KString& message);
  void addWarning(const KString& className, const KString& message);
  void addWarning(const KString& className, const KString& methodName, const KString& message);
  void addWarning(const KString& className, const KString& methodName, int parameterIndex, const KString& message);

  bool isOK() const;
  KString getAllErrors() const;
  KString getAllMessages() const;
  KString getScannedClasses() const;
  void logRegisteredProbeClasses() const;

  KVector<ProbeDescriptor*> myDescriptors;
  KVectorSafe<KString> myMessages;
  // The requested classes that no element of the probe class path holds
  // (each also an error of myMessages).
  KVectorSafe<KString> myClassesNotFound;
  KVectorSafe<KString> myScannedClasses;
  const bool myWarningsAsErrors;
  bool myHasErrors;
};

#endif
