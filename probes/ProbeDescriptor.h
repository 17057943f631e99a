#ifndef CVP_PROBES_PROBEDESCRIPTOR_H
#define CVP_PROBES_PROBEDESCRIPTOR_H

// One registered probe class: its method patterns, its callbacks' descriptors
// and parameter lists, and where it stands in its life cycle. Built from a
// probe class file by Probes::createProbeDescriptor, kept by the registry
// (Probes.h), matched by the class-load hook and turned into code by the
// probe instrumenter (instrumentation/ProbeInstrumenter.h).

#include "classfile/CallbackParameter.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

enum PROBE_STATUS {
  PROBE_ACTIVE = 0,   // in force; the loaded classes carry its code
  PROBE_NEW = 1,      // registered at run time; classes loaded before do not carry it yet
  PROBE_REMOVED = 2,  // unregistered while in force; the loaded classes still carry it
};

class ProbeDescriptor {
 public:
  // Takes ownership of the three parameter lists (each may be null when the
  // callback is absent). The exception names are copied without duplicates.
  ProbeDescriptor(const KString& className, const KString& onEnterDescriptor, const KString& onReturnDescriptor,
                  const KString& onExceptionDescriptor, KVector<CallbackParameter>* onEnterParameters,
                  KVector<CallbackParameter>* onReturnParameters, KVector<CallbackParameter>* onExceptionParameters,
                  bool usesOnEnterResult, bool onUncaughtExceptionExt, const KString& callbackReturnType,
                  const KString& thisType, const KVectorSafe<KString>& exceptions);
  ~ProbeDescriptor();
  ProbeDescriptor(const ProbeDescriptor&) = delete;
  ProbeDescriptor& operator=(const ProbeDescriptor&) = delete;

  void addMethodPattern(const KString& classPart, const KString& methodPart, const KString& parameterPart);
  const KString& getCallbackReturnType() const { return myCallbackReturnType; }

  // Pattern k is element k of the three lists together.
  KVectorSafe<KString> myPatternClasses;     // dotted class-name patterns
  KVectorSafe<KString> myPatternMethods;     // method-name patterns
  KVectorSafe<KString> myPatternParameters;  // "int,java.lang.String" style; empty: no parameters
  KString myClassName;                       // internal name of the probe class
  KString myThisType;                        // internal name; empty for none or java/lang/Object
  KString myCallbackReturnType;              // empty, "V" or a field descriptor
  KVectorSafe<KString> myExceptions;         // internal names the callbacks declare
  KVector<CallbackParameter>* myOnEnterParameters;
  KString myOnEnterDescriptor;
  KVector<CallbackParameter>* myOnReturnParameters;
  KString myOnReturnDescriptor;
  KVector<CallbackParameter>* myOnExceptionParameters;
  KString myOnExceptionDescriptor;
  PROBE_STATUS myStatus;
  bool myOnUncaughtExceptionExt;
  bool myUsesOnEnterResult;
};

#endif
