#include "probes/Probes.h"

// Constant-initialised, so it is usable while other globals are still being
// constructed (the options' constructor reads it at load time).
const char* const Probes::ourBuiltInProbes[] = {
    "com.corvane.probes.builtin.AWTEvents",
    "com.corvane.probes.builtin.Databases",
    "com.corvane.probes.builtin.FileStreams",
    "com.corvane.probes.builtin.FileChannels",
    "com.corvane.probes.builtin.RandomAccessFiles",
    "com.corvane.probes.builtin.Servlets",
    "com.corvane.probes.builtin.Sockets",
    "com.corvane.probes.builtin.Threads",
    nullptr,
};
