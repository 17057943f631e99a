// Linked into the file-backed test build of the library: a page pool of a
// few pages, so that every storage the end-to-end tests make is larger than
// the pool and nearly every native call evicts pages of other calls.

#include "frontend/BigIntArray32.h"

namespace {

const bool ourSmallPool = (BigIntArray32::setPoolSize(4), true);

}  // namespace
