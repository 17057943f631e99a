#ifndef CVP_INSTRUMENTATION_PROBEMETHODREWRITER_H
#define CVP_INSTRUMENTATION_PROBEMETHODREWRITER_H

// Rewrites one method for one probe: entry block first, a return block in
// front of every return, the exception block as a catch-all handler after
// the code; extra locals, parameter copies, offsets, tables and frames.

#include <vector>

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

// ---- The steps, exposed for the tests ----

// Every local the code stores to (the store instructions in all their
// forms, and iinc), once each, in code order. A long or double store lists
// both slots it overwrites. False for code that cannot be walked (the list
// then holds what was found before).
bool fillModifiedVariableIndices(const CodeAttribute* codeAttribute, KVector<int>* op_indices);

// paramIndices: the local of each parameter. onExitParamIndices: where the
// exit blocks read it, the same local or -1 where the code stores to it and
// an exit callback reads it (insertSaveOnExitParamsCode gives it a copy).
void fillParamIndices(const CodeAttribute* codeAttribute, const ProbeDescriptor* probeDescriptor, bool isStatic,
                      const KVectorSafe<KString>& paramTypes, KVector<int>* paramIndices,
                      KVector<int>* onExitParamIndices);

// For each -1 of onExitParamIndices: a new local, the parameter copied into
// it, and the -1 replaced by it.
void insertSaveOnExitParamsCode(ClassFile* classFile, ByteCodeGenerator& generator, CodeAttribute* codeAttribute,
                                const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices,
                                KVector<int>* onExitParamIndices);

// The code with a block of blockLength bytes in front of every return
// instruction, built on a copy: map holds the new position of each old
// byte (a return's entry points at its block, so branches to the return run
// the block), returns the old positions of the returns, code the new bytes
// with the offsets repaired and each block's bytes left zero.
struct ReturnInsertion {
  std::vector<unsigned char> code;
  std::vector<int> map;
  std::vector<int> returns;
};

// False when the code cannot be walked, a branch offset would no longer fit
// its two bytes, or the new length plus extraLength would reach 65536.
bool instrumentOnReturn(const unsigned char* code, int length, int blockLength, int extraLength,
                        ReturnInsertion* op_result);

#endif
