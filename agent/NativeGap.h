#ifndef CVP_AGENT_NATIVEGAP_H
#define CVP_AGENT_NATIVEGAP_H

// Natives whose subsystem is not built yet. They are bound like every other
// native, so that the Java side links and runs, but never pretend to work:
// a call throws a java.lang.RuntimeException "not available yet: <name>", or,
// where the Java side must keep running (start-up and exit paths), returns
// the neutral value that is true of a mode that never ran, after logging
// the same text. Every use is marked GAP(<subsystem>) where it stands.

#include <jni.h>

#include "foundation/Replaceable.h"

// Gap bodies are weak definitions: the real native, in whichever module it
// is built, replaces its gap at link time without a duplicate symbol. The
// gap is then dead code, to be deleted.
#define CVP_GAP_NATIVE CVP_REPLACEABLE

void throwNotAvailable(JNIEnv* env, const char* nativeName);
void logNotAvailable(const char* nativeName);

#endif
