#include "instrumentation/J2EEPass.h"

// Gap: the J2EE pass is not built yet. Every J2EE method keeps its code;
// the class driver logs it as not instrumented.
bool instrumentMethodForJ2EE(ClassFile* /*classFile*/, MethodInfo* /*method*/, int /*j2eeInstrumentationType*/,
                             const J2EECallbackRefs& /*refs*/, int /*j2eeMethodType*/) {
  return false;
}
