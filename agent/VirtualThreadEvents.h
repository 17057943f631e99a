#ifndef CVP_AGENT_VIRTUALTHREADEVENTS_H
#define CVP_AGENT_VIRTUALTHREADEVENTS_H

// Virtual threads (Java 21 on). Without the capability that lets an agent
// handle them, the VM hides them from the agent: their events come as the
// carrier's, their thread-local storage is the carrier's, and their frames
// are never seen. With it, a virtual thread is a thread of its own: it gets
// a ThreadInfo at its start event and loses it at its end event, as any
// thread, and the mount and unmount extension events keep the tracer's CPU
// clocks apart (CPUTracer::virtualThreadMounted) and tell the sampler which
// of a carrier's CPU its virtual threads used (MountedVirtualThreads). The
// sampler asks the VM, through an extension function, which virtual thread
// a carrier carries.
//
// The JDK headers the agent is built with (Java 17) predate all of this, so
// the capability bit, the two event numbers and their callback slots are
// written here from the JVMTI specification of Java 21; the extension event
// and function are found by name at run time. On a VM that does not offer
// the capability (Java 17) nothing here changes anything.
//
// Called from Agent_OnLoad in this order, on the thread that creates the
// VM, before any other thread exists.

#include <jni.h>
#include <jvmti.h>

// The event callbacks as Java 21 lays them out: Java 17's, then the two
// slots of the virtual-thread start and end events.
struct AgentEventCallbacks {
  jvmtiEventCallbacks common;
  void (JNICALL* virtualThreadStart)(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
  void (JNICALL* virtualThreadEnd)(jvmtiEnv* jvmti, JNIEnv* jni, jthread thread);
};

// Adds the capability when the VM offers it; logs one line saying so.
// Returns whether virtual threads are recorded.
bool addVirtualThreadCapability(jvmtiEnv* jvmti);

// Fills the two slots when virtual threads are recorded; returns the size
// to hand SetEventCallbacks (Java 17's struct size otherwise).
jint fillVirtualThreadCallbacks(AgentEventCallbacks* callbacks);

// Enables the start and end events, installs the mount and unmount events
// (off until CPU profiling runs) and hands the sampler its questions about
// carriers; does nothing when virtual threads are not recorded. A
// missing extension is logged and only costs what it serves (tracing then
// counts a mounted thread's time on its carrier's clock as it stands;
// sampling charges a carrier's whole interval to the virtual thread it
// carries, or skips virtual threads).
void enableVirtualThreadEvents(jvmtiEnv* jvmti);

// Declared before the LockHolder of a native that starts or stops CPU
// profiling: once ourLock is released, the mount and unmount events follow
// whether CPU profiling runs (the sampler needs each carrier's carrying
// stretches, the tracer its clocks besides). Not under ourLock: switching
// them may wait for the virtual threads' mounts and unmounts under way, and
// their events take ourLock while tracing runs. A mount that came while
// they were off is not followed: a traced thread's CPU clock stands still
// until its next mount, and a carrier's CPU counts as its own.
class FollowCPUProfilingWithMountEvents {
 public:
  FollowCPUProfilingWithMountEvents() = default;
  ~FollowCPUProfilingWithMountEvents();
  FollowCPUProfilingWithMountEvents(const FollowCPUProfilingWithMountEvents&) = delete;
  FollowCPUProfilingWithMountEvents& operator=(const FollowCPUProfilingWithMountEvents&) = delete;
};

#endif
