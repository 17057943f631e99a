#include "probes/Probes.h"

#include "foundation/KImmortal.h"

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

// Never destroyed: class loads on other threads may still read the registry
// while the process exits (see KImmortal). The descriptors are not freed at
// exit either.
static KImmortal<KVector<ProbeDescriptor*>> ourProbeDescriptorsCell(10);
static KImmortal<KVectorSafe<KString>> ourProbeClassPathElementsCell(10);
KVector<ProbeDescriptor*>& Probes::ourProbeDescriptors = ourProbeDescriptorsCell.myValue;
KVectorSafe<KString>& Probes::ourProbeClassPathElements = ourProbeClassPathElementsCell.myValue;
