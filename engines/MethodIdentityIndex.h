#ifndef CVP_ENGINES_METHODIDENTITYINDEX_H
#define CVP_ENGINES_METHODIDENTITYINDEX_H

// The method registry's identity index: (name id, signature id, class name
// id) to method index. The triple is read from the method's row of the
// "method" table, which holds it anyway, so a method ever registered (every
// method of every class instrumented, and rows are never removed) costs the
// index 5 to 11 bytes instead of the 29 to 57 of a map keyed by the triple.
//
// Locking: none of its own; the registry's callers hold ourLock. The rows
// it reads must be those of ourDB, the database the indexes were made in.

#include <cstdint>

#include "foundation/KMapHooks.h"
#include "foundation/KRowIndex.h"

struct MethodIdentityRows {
  using Key = IntTriple;
  static IntTriple keyOf(int methodIndex);
  static uint32_t hashOf(const IntTriple& key) {
    // Many methods share a name or a signature: every part is spread before
    // they are combined.
    return static_cast<uint32_t>(key.myFirst) * 0x9E3779B1u ^ static_cast<uint32_t>(key.mySecond) * 0x85EBCA77u ^
           static_cast<uint32_t>(key.myThird) * 0xC2B2AE3Du;
  }
};

using MethodIdentityIndex = KRowIndex<MethodIdentityRows>;

#endif
