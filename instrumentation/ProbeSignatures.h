#ifndef CVP_INSTRUMENTATION_PROBESIGNATURES_H
#define CVP_INSTRUMENTATION_PROBESIGNATURES_H

// Method-descriptor helpers of the probe instrumenter.
//
// Descriptors come from the loading class and from the probe class, both
// outside input: the parsers never read past the text, and
// getSignatureTypes says whether the text was a well-formed method
// descriptor, so that a caller refuses a method whose types it could not
// turn into code (the code blocks of ProbeValueCode.h and ProbeCallbackCode.h
// take only types that passed here).

#include "foundation/KString.h"
#include "foundation/KVector.h"

// "(I[Ljava/lang/String;J)V" -> "int,java.lang.String[],long": the text that
// a probe's parameter patterns are matched against. An unknown type letter
// gives an empty name.
KString convertSignature(const KString& descriptor);
// Appends each parameter's field descriptor to types and sets returnType.
// False when the descriptor is not "(" field descriptors ")" and a field
// descriptor or V: types and returnType then hold what could be cut out and
// must not be turned into code.
bool getSignatureTypes(const KString& descriptor, KVectorSafe<KString>* types, KString& returnType);
// One field descriptor (no V), whole text: "I", "[[J", "Lp/A;".
bool isFieldDescriptor(const KString& type);
bool isJavaLangObject(const KString& type);
bool isLongOrDouble(const KString& type);

#endif
