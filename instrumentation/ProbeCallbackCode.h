#ifndef CVP_INSTRUMENTATION_PROBECALLBACKCODE_H
#define CVP_INSTRUMENTATION_PROBECALLBACKCODE_H

// The three blocks that call a probe's callbacks: at method entry, in front
// of every return, and as the catch-all handler after the method's code.
// ProbeMethodRewriter decides where they go.
//
// Refusal: the descriptors, parameter lists and types come from a probe
// class and from the loading class, so each block first checks what it was
// given (callback descriptor well formed, one declared type per callback
// parameter, only the parameter kinds the block allows, a local for every
// value it must read, no This guard where there is no receiver, method
// types that are field descriptors). On a refusal it emits nothing, adds
// no local and returns false (-1 for the exception block); the caller then
// leaves the method as it was.
//
// Stack: *stackEstimate is raised by the fixed increments of each argument
// and, at the end, to at least the block's real peak depth counted from the
// stack it starts with (empty at entry, the method's value in front of a
// return, the caught exception in the handler), so a method whose own
// maximum stack is 0 still gets room for a callback's long result.
//
// Guards (a This type other than the class itself): every guard lands where
// the stack holds what it held when the block began (nothing; the method's
// value, of the method's return type; the caught exception).
// ByteCodeGenerator::getGuardTargets() gives those positions for frames.

#include "classfile/ClassFile.h"
#include "instrumentation/ByteCodeGenerator.h"
#include "probes/ProbeDescriptor.h"

bool insertEntryCode(ClassFile* classFile, ByteCodeGenerator& generator, const ProbeDescriptor* probeDescriptor,
                     int onEnterRef, int onEnterResultLocal, int thisClassIndex,
                     const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices, int* stackEstimate,
                     bool isStatic, bool isConstructor);

// The value onReturn's result replaces is decided by onReturn itself: a
// void onReturn leaves the method's value in place even when the probe's
// callback return type is set (from a value-returning
// onUncaughtExceptionExt). A value-returning onReturn is refused unless
// the method returns exactly its type.
bool insertOnReturnCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                        const ProbeDescriptor* probeDescriptor, int onReturnRef, int onEnterResultLocal,
                        int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                        const KVector<int>& onExitParamIndices, const KString& methodReturnType, int* stackEstimate,
                        bool isStatic, bool containsSwitch, const KString& onEnterReturnType);

// Returns the block's length in bytes, or -1 when refused. When the This
// guard skips the callback, the handler rethrows the caught exception with
// an athrow of its own (the guard's target), so the block never falls off
// the end of the code.
int insertOnExceptionCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                          const ProbeDescriptor* probeDescriptor, int onExceptionRef, int onEnterResultLocal,
                          int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                          const KVector<int>& onExitParamIndices, int* stackEstimate, bool isStaticOrConstructor,
                          bool containsSwitch, const KString& onEnterReturnType);

#endif
