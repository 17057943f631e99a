#ifndef CVP_FOUNDATION_AGENTTHREADPACING_H
#define CVP_FOUNDATION_AGENTTHREADPACING_H

// The waits between rounds of work of the agent's own threads (the
// sampler's period, the heap-dump detector's polls), and their end at VM
// death.
//
// Every such wait is a timed wait on a JVMTI raw monitor, never sleep(),
// poll() or a pthread wait: when the VM exits, HotSpot waits up to 300 ms,
// in 10 ms steps, until no thread is left in native code. A thread in
// sleep() is in native code as far as the VM knows; one in RawMonitorWait
// is blocked. One agent thread in sleep() made every JVM exit 300 ms late.
//
// At VM death stopAgentThreads() ends the waits at once and every later
// one, so the threads leave their loops instead of starting another round of
// native work while the VM shuts down (a pass in native code at the wrong
// moment costs a 10 ms step of that exit wait).
//
// Thread contract: a paced thread holds its monitor from its check of the
// stop request to its wait (pace is called with the monitor entered, and the
// wait releases it), so a stop cannot slip in between and be missed.
// stopAgentThreads enters each monitor: its caller must hold no lock that a
// paced thread takes while holding its monitor (the sampler holds its own
// for its waits only).

#include <jvmti.h>

#include <initializer_list>

// Enters a raw monitor for the holder's lifetime; JVMTI errors are fatal.
class RawMonitorHolder {
 public:
  RawMonitorHolder(jvmtiEnv* jvmti, jrawMonitorID monitor);
  ~RawMonitorHolder();
  RawMonitorHolder(const RawMonitorHolder&) = delete;
  RawMonitorHolder& operator=(const RawMonitorHolder&) = delete;

 private:
  jvmtiEnv* myJVMTI;
  jrawMonitorID myMonitor;
};

// Waits up to ms on monitor, which the calling thread has entered. True to
// go on with the next round; false, without waiting, once the agent threads
// are asked to stop. An interrupt (Thread.interrupt on the agent thread)
// only ends the wait early; any other JVMTI error is fatal.
bool paceAgentThread(jvmtiEnv* jvmti, jrawMonitorID monitor, jlong ms);

// Asks every paced agent thread to stop and wakes those waiting on the
// given monitors (null entries are skipped: a thread never started).
void stopAgentThreads(jvmtiEnv* jvmti, std::initializer_list<jrawMonitorID> monitors);

// Whether stopAgentThreads has been called in this process.
bool agentThreadsStopping();

#endif
