#ifndef CVP_INSTRUMENTATION_PROBEINSTRUMENTER_H
#define CVP_INSTRUMENTATION_PROBEINSTRUMENTER_H

// Applies one registered probe to one loading class: picks the methods its
// method and parameter patterns select and rewrites each
// (ProbeMethodRewriter.h). The caller (the class-load hook) passes the
// positions of the probe's class patterns that matched the class's dotted
// name, and skips interfaces and the probe's own class.

#include "classfile/ClassFile.h"
#include "probes/ProbeDescriptor.h"

// True when some method was rewritten.
bool instrumentClassByProbeDescriptor(const ProbeDescriptor* probeDescriptor, const KVector<int>* matchingPatterns,
                                      ClassFile* classFile);

#endif
