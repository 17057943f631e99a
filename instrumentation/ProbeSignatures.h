#ifndef CVP_INSTRUMENTATION_PROBESIGNATURES_H
#define CVP_INSTRUMENTATION_PROBESIGNATURES_H

// Method-descriptor helpers of the probe instrumenter.

#include "foundation/KString.h"
#include "foundation/KVector.h"

// "(I[Ljava/lang/String;J)V" -> "int,java.lang.String[],long": the text that
// a probe's parameter patterns are matched against.
KString convertSignature(const KString& descriptor);
// Appends each parameter's field descriptor to types and sets returnType.
void getSignatureTypes(const KString& descriptor, KVectorSafe<KString>* types, KString& returnType);
bool isJavaLangObject(const KString& type);
bool isLongOrDouble(const KString& type);

#endif
