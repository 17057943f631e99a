#ifndef CVP_INSTRUMENTATION_PROBEMETHODREWRITER_H
#define CVP_INSTRUMENTATION_PROBEMETHODREWRITER_H

// Rewrites one method for one probe: entry block first, a return block in
// front of every return, the exception block as a catch-all handler after
// the code; extra locals, parameter copies, offsets, tables and frames.

#include "classfile/ClassFile.h"
#include "instrumentation/ProbeRewriteSteps.h"
#include "probes/ProbeDescriptor.h"

// A callback reference of -1: the probe has no such callback. False leaves
// the method's code, tables, frames and limits unchanged (constant-pool
// entries made on the way stay); the method's code comes from the
// application, so whatever it cannot serve is logged and refused, never
// fatal. True also when there was nothing to insert.
bool instrumentMethodByProbeDescriptor(ClassFile* classFile, MethodInfo* method,
                                       const ProbeDescriptor* probeDescriptor, int onEnterRef, int onReturnRef,
                                       int onExceptionRef, KString& onEnterReturnType);

#endif
