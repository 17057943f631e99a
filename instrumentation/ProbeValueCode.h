#ifndef CVP_INSTRUMENTATION_PROBEVALUECODE_H
#define CVP_INSTRUMENTATION_PROBEVALUECODE_H

// Loads, stores, zero values and boxing for the values the probe blocks pass
// to a probe's callbacks. The int* estimate is the caller's running guess of
// the operand-stack slots its block needs.

#include "classfile/ClassFile.h"
#include "instrumentation/ByteCodeGenerator.h"

int generateZeroLoad(ByteCodeGenerator& generator, const KString& type);
int generateVariableLoad(ByteCodeGenerator& generator, const KString& type, int localIndex);
void generateVariableStore(ByteCodeGenerator& generator, const KString& type, int localIndex);
// Methodref of the wrapper's valueOf for a primitive type; -1 otherwise.
int getValueOfIndex(ClassFile* classFile, const KString& type);
void generateLoadParamCode(ClassFile* classFile, ByteCodeGenerator* generator, int paramNumber,
                           const KString& callbackParameterType, const KVectorSafe<KString>& paramTypes,
                           const KVector<int>& paramIndices, int* stackEstimate);
void generateLoadAllParamsCode(ClassFile* classFile, ByteCodeGenerator* generator,
                               const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices,
                               int* stackEstimate);

#endif
