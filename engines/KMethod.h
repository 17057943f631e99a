#ifndef CVP_ENGINES_KMETHOD_H
#define CVP_ENGINES_KMETHOD_H

// The method registry: every method named in a profiling result is one row
// of the agent database's "method" table, and the row index (method index)
// is what every other record refers to. Three ways to meet a method end in
// one row: by JVMTI method id (stack frames), by class signature, name and
// descriptor (the instrumentation), and by name, descriptor and dotted class
// name (pseudo methods). The class loader is not part of the identity.
//
// Locking: no lock of its own; every caller holds ourLock, so each
// lookup-or-create is atomic. The method-id cache answers every sight of a
// method but the first without a JVMTI call or allocation.

#include <jni.h>

#include "engines/MethodFlags.h"
#include "engines/MethodIdentityIndex.h"
#include "foundation/Globals.h"
#include "foundation/KMap.h"

// The agent's own class whose methods get kMethodAgentCallback, dotted.
constexpr const char* kCallbackClassName = "com.corvane.runtime.Callback";

class KMethod {
 public:
  // The index of the method (created when new). className is the fully
  // qualified dotted name; none of the texts may be null.
  static int getByName(const char* methodName, const char* methodSignature, const char* className);
};

// classSignature in JVM form ("Ljava/lang/Thread;").
int getMethodByName(const char* classSignature, const char* methodName, const char* methodSignature);

// The index of a method met on a JVMTI stack; 0 (logged) when JVMTI cannot
// name the method (a method id that is no longer valid, a class the VM
// reports oddly): the caller leaves that frame out.
int getMethodByID(JNIEnv* jni, jmethodID method);

// Whether the method index is one of the agent's Callback class
// (kMethodAgentCallback is also set on the application's natives the agent
// wrapped, which are the application's own code). Caller holds ourLock.
bool isCallbackClassMethodIndex(int method);

// ourMethodID2MethodIndex (JVMTI method id -> method index) is one of the
// process-wide globals of foundation/Globals.h.
// (name id, signature id, class name id) -> method index; never cleared.
extern MethodIdentityIndex& ourIntTriple2MethodIndex;

#endif
