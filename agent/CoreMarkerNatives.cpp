// Core.createMarker: publishes the agent's process in the host's marker
// area, where profiler front ends find it. The Java side calls it at start-up
// and whenever the listening port changes. It takes no ourLock: the area has
// its own inter-process lock, and a busy or full area is logged, never
// thrown, so that start-up goes on.

#include "agent/CoreNatives.h"
#include "database/DB.h"
#include "foundation/MarkerArea.h"

void JNICALL Java_com_corvane_runtime_Core_createMarker(JNIEnv*, jclass, jint port, jint kind) {
  // The session name is set before the Java side runs and never changes.
  createMarker(port, kind, ourDB->mySessionName.c_str());
}
