/*
 * Gets the pseudo frame that books JVMTI handler time from the shared frame storage, and holds
 * that frame's display name.
 */
#include "engines/AgentEventWork.h"

#include "engines/KFrameStorage.h"

namespace {

constexpr const char kEventFrameName[] = "<Profiler agent: JVMTI event handlers>";

}  // namespace

int AgentEventWork::eventFrame(int stackFrame) { return ourFrameStorage.getAgentEventFrame(stackFrame); }

const char* AgentEventWork::eventFrameName() { return kEventFrameName; }
