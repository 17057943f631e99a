#ifndef CVP_INSTRUMENTATION_J2EEPASS_H
#define CVP_INSTRUMENTATION_J2EEPASS_H

// The J2EE pass: SQL and servlet callbacks at the entry and the returns of
// the J2EE methods of a class. The class driver calls it for every method
// with a J2EE instrumentation type; until the pass exists it answers false
// (method left as it is).

#include "classfile/ClassFile.h"

// Constant-pool indexes of the Callback natives the J2EE blocks call.
struct J2EECallbackRefs {
  int sqlEntry1;
  int sqlExit1;
  int sqlEntry2;
  int sqlExit2;
  int sqlEntry3;
  int sqlExit3;
  int servletEntry;
  int servletExit;
  int isJ2EEClass;
};

// True when the method was rewritten; false leaves it byte for byte.
bool instrumentMethodForJ2EE(ClassFile* classFile, MethodInfo* method, int j2eeInstrumentationType,
                             const J2EECallbackRefs& refs, int j2eeMethodType);

#endif
