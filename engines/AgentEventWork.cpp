#include "engines/AgentEventWork.h"

#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"

namespace {

constexpr const char kEventFrameName[] = "<Profiler agent: JVMTI event handlers>";

}  // namespace

int AgentEventWork::eventFrame(int stackFrame) {
  // Looked up at each charge, as the startup frame's method is: a map
  // lookup under the lock the caller holds, no allocation once made.
  return ourFrameStorage.getChild(stackFrame, KMethod::getByName(kEventFrameName, "()V", ""));
}

const char* AgentEventWork::eventFrameName() { return kEventFrameName; }
