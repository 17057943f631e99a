/*
 * Keeps the given switch names in a vector that is never destroyed, which isDebug scans with
 * strcmp. Names are also checked against a fixed alphabetical list of the switches that the agent
 * asks for.
 */
#include "foundation/DebugSwitches.h"

#include <cstring>

#include "foundation/KImmortal.h"

namespace {

// Every switch some part of the agent asks for, in alphabetical order.
const char* const kKnownSwitches[] = {
    "alloc",     "dominators", "dumpclasses", "exceptions", "filters", "findclass",  "insttimes",
    "j2ee",      "jvmtistacks", "natives",    "pages",      "progress", "retransform", "sampling",
    "stackreads", "stringgc",  "sweeps",      "warnings",
};

// Never destroyed: agent threads may still ask while the process exits.
KImmortal<KVectorSafe<KString>> ourNamesCell(4);
KVectorSafe<KString>& ourNames = ourNamesCell.myValue;

}  // namespace

void DebugSwitches::set(const KVectorSafe<KString>& names) {
  // Clearing first makes set a full replacement; a name given twice is kept twice, which only
  // lengthens the scan in isDebug.
  ourNames.clear();
  for (int i = 0; i < names.size(); i++) {
    ourNames.add(names.get(i));
  }
}

bool DebugSwitches::isDebug(const char* name) {
  for (int i = 0; i < ourNames.size(); i++) {
    if (std::strcmp(ourNames.get(i).c_str(), name) == 0) {
      return true;
    }
  }
  return false;
}

bool DebugSwitches::isKnown(const char* name) {
  for (const char* known : kKnownSwitches) {
    if (std::strcmp(known, name) == 0) {
      return true;
    }
  }
  return false;
}

KString DebugSwitches::knownNames() {
  KString names;
  for (const char* known : kKnownSwitches) {
    // The first name starts the text and each later one is joined with ", ", so the list neither
    // begins nor ends with a comma.
    names = names.empty() ? KString(known) : names + ", " + known;
  }
  return names;
}
