#ifndef CVP_INSTRUMENTATION_PROBECALLBACKCODE_H
#define CVP_INSTRUMENTATION_PROBECALLBACKCODE_H

// The three blocks that call a probe's callbacks: at method entry, in front
// of every return, and as the catch-all handler after the method's code.
// ProbeMethodRewriter decides where they go.

#include "classfile/ClassFile.h"
#include "instrumentation/ByteCodeGenerator.h"
#include "probes/ProbeDescriptor.h"

void insertEntryCode(ClassFile* classFile, ByteCodeGenerator& generator, const ProbeDescriptor* probeDescriptor,
                     int onEnterRef, int onEnterResultLocal, int thisClassIndex,
                     const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices, int* stackEstimate,
                     bool isStatic, bool isConstructor);

void insertOnReturnCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                        const ProbeDescriptor* probeDescriptor, int onReturnRef, int onEnterResultLocal,
                        int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                        const KVector<int>& onExitParamIndices, const KString& methodReturnType, int* stackEstimate,
                        bool isStatic, bool containsSwitch, const KString& onEnterReturnType);

// Returns the block's length in bytes.
int insertOnExceptionCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                          const ProbeDescriptor* probeDescriptor, int onExceptionRef, int onEnterResultLocal,
                          int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                          const KVector<int>& onExitParamIndices, int* stackEstimate, bool isStaticOrConstructor,
                          bool containsSwitch, const KString& onEnterReturnType);

#endif
