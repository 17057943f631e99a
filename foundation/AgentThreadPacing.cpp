/*
 * One process-wide stop flag ties the paced waits to their end: paceAgentThread checks it before
 * and after a timed raw-monitor wait, and stopAgentThreads sets it, then wakes each given monitor.
 */
#include "foundation/AgentThreadPacing.h"

#include <atomic>

#include "foundation/Logger.h"

namespace {

std::atomic<bool> ourStopping(false);

}  // namespace

RawMonitorHolder::RawMonitorHolder(jvmtiEnv* jvmti, jrawMonitorID monitor) : myJVMTI(jvmti), myMonitor(monitor) {
  check_JVMTI_error(myJVMTI->RawMonitorEnter(myMonitor));
}

RawMonitorHolder::~RawMonitorHolder() { check_JVMTI_error(myJVMTI->RawMonitorExit(myMonitor)); }

bool paceAgentThread(jvmtiEnv* jvmti, jrawMonitorID monitor, jlong ms) {
  if (ourStopping.load()) {
    return false;
  }
  const jvmtiError error = jvmti->RawMonitorWait(monitor, ms);
  if (error != JVMTI_ERROR_INTERRUPT) {
    check_JVMTI_error(error);
  }
  return !ourStopping.load();
}

void stopAgentThreads(jvmtiEnv* jvmti, std::initializer_list<jrawMonitorID> monitors) {
  // The flag is set before any notify, so a thread woken by it already sees the stop when it reads
  // the flag after its wait.
  ourStopping.store(true);
  for (jrawMonitorID monitor : monitors) {
    if (monitor == nullptr) {
      continue;
    }
    RawMonitorHolder holder(jvmti, monitor);
    check_JVMTI_error(jvmti->RawMonitorNotifyAll(monitor));
  }
}

bool agentThreadsStopping() { return ourStopping.load(); }
