#include "foundation/DebugSwitches.h"

#include <cstring>

#include "foundation/KImmortal.h"

namespace {

// Never destroyed: agent threads may still ask while the process exits.
KImmortal<KVectorSafe<KString>> ourNamesCell(4);
KVectorSafe<KString>& ourNames = ourNamesCell.myValue;

}  // namespace

void DebugSwitches::set(const KVectorSafe<KString>& names) {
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
