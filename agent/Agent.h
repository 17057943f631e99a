#ifndef CVP_AGENT_AGENT_H
#define CVP_AGENT_AGENT_H

// The JVMTI entry points (Agent_OnLoad, JVM_OnLoad, Agent_OnUnload) and the
// start-up state they leave behind besides the JVMTI globals
// (JVMTIGlobals.h). Agent_OnLoad writes each of these once, before any Java
// thread or event exists; afterwards they are only read, without a lock.

#include <jvmti.h>

#include "foundation/KString.h"

class Options;

// The VM passed to Agent_OnLoad; stored first, before anything else.
extern JavaVM* ourVM;

// Ends the process with exit status 1: the end of every start-up refusal.
[[noreturn]] void doExit();

// JVMTI GetSystemProperty on ourJVMTI: the value copied, "" when the VM has
// none.
KString getSystemProperty(const char* name);

// The start-up step that takes the option string: parses it into options and
// switches off the telemetry modes they disable. False when start-up must end
// (the parser has printed why, or the usage text).
bool parseAgentOptions(Options& options, const char* optionString);

// The layers below the agent never read the options: what they need of
// them (debug switches, sampling period, bad-time handling, the process
// memory counters of the telemetry, module reads) is handed down here, once,
// right after parsing and before any other thread exists.
void handOptionsDown(const Options& options);

// Logs the "Java 6 or newer is required" refusal (log file and stderr).
void reportJava6Required();

// A further JVMTI environment that serves only as a separate object-tag
// space; refuses start-up when the VM cannot give one.
jvmtiEnv* createTaggingJVMTIEnv();

#endif
