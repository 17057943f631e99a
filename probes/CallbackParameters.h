#ifndef CVP_PROBES_CALLBACKPARAMETERS_H
#define CVP_PROBES_CALLBACKPARAMETERS_H

// The parameter list of one probe callback, read from the probe annotations
// on its parameters and checked against the callback's role (onEnter,
// onReturn or the exception callback) and against the probe's other
// callbacks (one receiver type for all of them).

#include "classfile/CallbackParameter.h"
#include "classfile/MethodInfo.h"
#include "probes/ProbeCreationResult.h"

// Null for a null callback, and when the request is not OK afterwards (the
// problems are in result); otherwise a new list the caller owns.
// onEnter is the probe's onEnter (null while onEnter's own list is built).
// thisType is the probe's receiver type, shared by its callbacks: internal
// name, empty while none but java.lang.Object was declared.
KVector<CallbackParameter>* createCallbackParameters(const KString& className, const MethodInfo* callback,
                                                     const MethodInfo* onEnter, KString& thisType,
                                                     ProbeCreationResult* result);

#endif
