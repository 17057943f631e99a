// The plug-in mark of the front end's exports: Windows plug-ins mark their
// process with kind 0x2 (platform/windows/frontend/); this system has none,
// and the export only keeps the library's export list alike.

#include <jni.h>

extern "C" JNIEXPORT void createMarkerVSPlugin() {
}
