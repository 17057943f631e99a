#ifndef CVP_INSTRUMENTATION_CALLBACKPATCHER_H
#define CVP_INSTRUMENTATION_CALLBACKPATCHER_H

// Produces the recording forms of the agent's Callback class: the idle
// bodies of cvpMethodEntry / cvpMethodExit (invocation counting) or of
// cvpInit (allocations) are replaced by calls of their private natives. The
// agent redefines Callback with the result when recording starts and with
// the saved original bytes when it stops. The two patches touch disjoint
// methods, so they can be applied one after the other in either order.
//
// Both return false, with output left empty, when the input is not the
// Callback class they expect (a class archive that does not match the
// library); output must be empty on entry.

#include "foundation/KVector.h"

bool patchCallbackToEnableInvocationCounting(const KVector<unsigned char>& input, KVector<unsigned char>& output);
bool patchCallbackToEnableAllocations(const KVector<unsigned char>& input, KVector<unsigned char>& output);

#endif
