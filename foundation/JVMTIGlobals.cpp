#include "foundation/JVMTIGlobals.h"

// Plain zero-initialised globals: constant initialisation, so they hold their
// load-time values before any constructor of the library runs.
jvmtiEnv* ourJVMTI = nullptr;
jvmtiEnv* ourJVMTI3 = nullptr;
jvmtiEnv* ourJVMTI4 = nullptr;
jvmtiEnv* ourJVMTI5 = nullptr;
jvmtiEnv* ourJVMTI6 = nullptr;
jvmtiEnv* ourJVMTI7 = nullptr;
jvmtiEnv* ourHeapJVMTI = nullptr;

bool ourIs6u4OrNewer = false;
bool ourIsIBM = false;
bool ourIsJRockit = false;
bool ourIsMac = false;
bool ourIsOldIBM = false;
bool ourVMDeathCalled = false;

jrawMonitorID ourJVMTISamplerLock = nullptr;
jrawMonitorID ourJVMTIOOMEDetectorLock = nullptr;
