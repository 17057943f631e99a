#ifndef CVP_ENGINES_AGENTEVENTWORK_H
#define CVP_ENGINES_AGENTEVENTWORK_H

// The agent's own work in JVMTI events, kept apart from the application's
// in the sampled call tree. An event handler (an exception thrown or
// caught, mostly) runs on the application's thread with that thread's Java
// frames below it: a capture shows the throwing or catching method on top,
// in Java code, and would book the handler's time, the wait for ourLock
// included, as that method's self time. The handlers mark their thread for
// their whole run; the sampler books an interval of a marked thread under
// the pseudo frame PseudoFrame::kAgentEventWork, a child of the stack the
// thread is in, as it books the time of the Callback class's natives under
// their own frame.
//
// The mark sits on the ThreadInfo of the OS thread (ThreadInfo::
// ofCurrentOSThread, a thread-local pointer: no JVMTI call), which is the
// clock the sampler charges by, also for a virtual thread on a carrier. A
// thread without one (before its ThreadStart, an agent thread) is not
// marked. The handler's own thread changes the mark without a lock; the
// sampler reads it under ourLock. A handler that waits for ourLock while a
// pass holds it is marked for the whole pass; one caught between its entry
// and its lock, or after the lock and before its exit, is caught in the
// handler all the same.

#include <atomic>

#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"

class AgentEventWork {
 public:
  // Marks the calling thread as in an event handler of the agent from
  // construction to destruction. Nests.
  class Scope {
   public:
    Scope() : myInfo(ThreadInfo::ofCurrentOSThread()) {
      if (myInfo != nullptr) {
        myInfo->myAgentEventDepth.fetch_add(1, std::memory_order_relaxed);
      }
    }
    ~Scope() {
      if (myInfo != nullptr) {
        myInfo->myAgentEventDepth.fetch_sub(1, std::memory_order_relaxed);
      }
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    // The thread's ThreadInfo cannot go while the handler runs: only the
    // thread's own ThreadEnd frees it.
    ThreadInfo* myInfo;
  };

  // Whether the OS thread whose clock the sampler reads is in a handler.
  static bool inEventWork(const ThreadInfo& clock) {
    return clock.myAgentEventDepth.load(std::memory_order_relaxed) > 0;
  }

  // The frame that books a handler's time caught on top of stackFrame (the
  // profiled frame of the thread's stack): the pseudo method's child of it.
  // Caller holds ourLock.
  static int eventFrame(int stackFrame) { return ourFrameStorage.getAgentEventFrame(stackFrame); }
};

#endif
