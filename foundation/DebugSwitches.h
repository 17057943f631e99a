#ifndef CVP_FOUNDATION_DEBUGSWITCHES_H
#define CVP_FOUNDATION_DEBUGSWITCHES_H

// The "debug=<name>" switches of the agent's options, for every layer. The
// agent hands them over once, in Agent_OnLoad before any other thread
// exists; every later question is a read without a lock. Code below the
// agent asks here instead of reading the options, so that a diagnostic line
// is no reason to depend on the agent.
//
// isDebug is asked on hot paths (every class load, every findClass): it
// compares in place and allocates nothing.

#include "foundation/KString.h"
#include "foundation/KVector.h"

class DebugSwitches {
 public:
  // Replaces the switches by the names given (without "debug="). Not safe
  // against concurrent isDebug calls: start-up and tests only.
  static void set(const KVectorSafe<KString>& names);

  // True when "debug=<name>" was given exactly.
  static bool isDebug(const char* name);

  // Whether some part of the agent asks for this switch (a test holds the
  // list against the code), and all their names, comma-separated: a switch
  // given that none asks for is warned of at start-up.
  static bool isKnown(const char* name);
  static KString knownNames();
};

#endif
