// A plug-in process of a Windows development environment loads the library
// and calls this plain C export to be listed with kind bit 0x2: its record
// (claimed here when it has none yet) keeps whatever else it holds until
// the process publishes itself with createMarker.

#include <jni.h>

#include "foundation/MarkerArea.h"

extern "C" JNIEXPORT void createMarkerVSPlugin() {
  markPluginProcess();
}
