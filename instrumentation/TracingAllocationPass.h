#ifndef CVP_INSTRUMENTATION_TRACINGALLOCATIONPASS_H
#define CVP_INSTRUMENTATION_TRACINGALLOCATIONPASS_H

// Rewrites one method for CPU tracing (cvpMethodEntry at the start,
// cvpMethodExit in front of every return) and allocation recording (cvpInit
// after each completed construction, each array creation and each call
// that answers a new object no instrumented site makes: clone() and the
// allocating intrinsics of engines/AllocatingCalls.h; cvpInitCopy after a
// clone() call that an override may answer, cvpInitSuperCopy after a
// super.clone() naming a class other than Object). The rewrite
// is built on a copy and installed only as a whole: any other result than
// kEdited leaves the method byte for byte as it was.

#include "classfile/ClassFile.h"
#include "instrumentation/CodeTemplates.h"
#include "instrumentation/OffsetTable.h"

enum class PassResult {
  kEdited,
  kNothingToDo,  // no callback to insert (allocation only, nothing allocated)
  kOverflow,     // a short branch no longer fits (positions in the set, when given)
  kTooLong,      // the code would reach 64 KB
  kRejected,     // code or frames the pass cannot read; reason in op_reason
};

PassResult instrumentMethodForTracingAllocation(int methodId, ClassFile* classFile, MethodInfo* method,
                                                const CallbackRefs& refs, bool alloc, bool tracing,
                                                OverflowSet* overflow, KString* op_reason);

#endif
