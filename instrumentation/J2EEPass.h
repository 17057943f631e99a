#ifndef CVP_INSTRUMENTATION_J2EEPASS_H
#define CVP_INSTRUMENTATION_J2EEPASS_H

// The J2EE pass: records each call of a J2EE method (a JDBC, servlet, JSP,
// dispatch or naming method of the J2EE method table) by putting SQL_ENTRY
// at its start and SQL_RETURN in front of each of its returns
// (J2EECodeTemplates.h). The class driver calls it for the non-static
// methods with a J2EE instrumentation type, after the tracing and
// allocation pass, on the code that pass left: the J2EE entry then comes
// before the tracing entry, and each J2EE exit between a tracing exit and
// its return, so the calls nest.
//
// Nothing is added on exception paths: the recording side closes the calls
// exceptions leave (engines/J2EERecorder.h).
//
// Frames: the blocks' ifeq targets (the first instruction of the old code,
// every return) get frames, and the local that keeps argument 1 is added to
// every frame with argument 1's type, since the exit blocks read it
// wherever they stand.
//
// Threads: runs on the thread that loads the class, on its own ClassFile.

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

// True when the method was rewritten; false leaves it byte for byte, with
// the reason in *op_reason for the caller's warning (the body would reach
// 65536 bytes, a short branch would no longer reach, or the code or its
// frames are not what a verifiable method holds).
bool instrumentMethodForJ2EE(ClassFile* classFile, MethodInfo* method, int j2eeInstrumentationType,
                             const J2EECallbackRefs& refs, int j2eeMethodType, KString* op_reason);

#endif
