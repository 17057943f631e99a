#ifndef CVP_ENGINES_MOUNTEDVIRTUALTHREADS_H
#define CVP_ENGINES_MOUNTEDVIRTUALTHREADS_H

// The virtual threads (Java 21 on) that the carriers carry, as a sampling
// pass sees them. A capture shows a carrier's own frames only, and lists no
// virtual thread; which one a carrier carries and that thread's stack are
// read apart, one carrier after the other, each thread's stack right after
// the question which one it is.
//
// They are read at the start of the pass, before it takes ourLock. A
// virtual thread that starts or ends while the pass holds ourLock waits for
// it in its start or end event, still mounted, its frames from there on
// hidden by the VM: a reading taken under the lock finds the carriers that
// ran short threads waiting there, at the continuation's entry, and so
// charged most of their CPU to it. Read first, each carrier stands where
// its work took it; the carrier's interval then ends at the clock reading
// of the same pass, a moment later.
//
// Carriers are learned from the captures (a thread of the default
// scheduler's carrier class), and forgotten when they end. Which of a
// carrier's CPU its virtual threads used is counted by the carrier itself,
// in the mount and unmount events (carryingStarts): a reading finds a
// thread in Java code only while it runs, and a thread that blocks after a
// few microseconds of work is rarely found there, so a carrier's whole
// interval charged to whatever a reading found went mostly to the
// carrier's parking and to the transitions.
//
// Threads and locking: the sampler's thread only, but for carryingStarts
// and carryingEnds, which each carrier calls for itself without a lock.
// read runs without ourLock (it takes none of the agent's locks);
// carryingCPUNs and the others under it.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>

#include "foundation/PlatformServices.h"

class ThreadInfo;

class MountedVirtualThreads {
 public:
  // What a carrier carried at the pass's reading. vthread null: none, or it
  // could not be told. frame_count -1 in stack: no sample of the thread's
  // work (it ended between the two questions, or it stood in its start or
  // end, or in a mount or unmount transition). owner: its ThreadInfo, ourOldestDeadThreads when it has ended
  // since the reading.
  struct Reading {
    jthread vthread;
    jvmtiStackInfo stack;
    ThreadInfo* owner;
  };

  // How the VM is asked, set by the agent at load, before any pass; never
  // set on a VM without virtual threads. isCarrier: whether a thread is one
  // of the default scheduler's carriers (1 or 0; -1 while setUp has not
  // run, when it cannot tell yet). mountedOn: the virtual thread a
  // carrier carries now (a local reference), null when none or when the VM
  // cannot tell. setUp, when given, is what the two need done before their
  // first use (finding classes): the sampler's thread calls it once, before
  // its first pass, holding no lock. Class loading must never wait under
  // ourLock: the class-load hook of a thread loading a class they need
  // takes ourLock, and would wait for the pass that waits for that thread.
  struct Queries {
    int (*isCarrier)(JNIEnv* jni, jthread thread);
    jthread (*mountedOn)(JNIEnv* jni, jthread carrier);
    void (*setUp)(JNIEnv* jni);
  };
  static void setQueries(const Queries& queries);
  // Calls the set-up the first time; no lock held.
  static void setUpOnce(JNIEnv* jni);

  // Reads the virtual thread and its stack, at most maxFrames frames, of
  // every known carrier that ran since its last reading (by clocks), into
  // local references of the caller's frame. Without ourLock.
  static void read(JNIEnv* jni, int maxFrames, ThreadClocks (*clocks)(int64_t nativeThreadID));
  // Under ourLock, after read: finds the readings' ThreadInfos (forgetting
  // carriers that ended).
  static void resolve(JNIEnv* jni);
  // The reading of the carrier whose ThreadInfo is carrier; null when it is
  // no known carrier.
  static const Reading* readingOf(const ThreadInfo* carrier);
  // Whether thread is a carrier (1, 0, or -1: cannot tell yet), asked of
  // the VM; any thread, no lock. A JNI call: it may wait for a safepoint,
  // so it is asked with no lock held, once in a thread's life, and the
  // answer kept in ThreadInfo::myCarrierAnswer (the pass asks between its
  // two holds of ourLock, YoungThreads::pass with its looks).
  static int askCarrier(JNIEnv* jni, jthread thread);
  // Notes a thread the capture found as a carrier for the next passes when
  // its kept answer says it is one; returns whether it is. Under ourLock;
  // asks the VM nothing (a thread not asked yet is no carrier until it is).
  static bool learn(JNIEnv* jni, ThreadInfo* info, jthread thread);

  // The methods of a continuation's frames: on a carrier's stack, a capture
  // that finds them caught the carrier carrying a virtual thread; with
  // VirtualThread.run(Runnable), what a virtual thread's stack shows while
  // it starts or ends. mount, unmount and yieldContinuation:
  // VirtualThread's, whose calls into the VM (the mount and unmount
  // transitions) the VM hides from stacks, the carrier's or the virtual
  // thread's. Any may be null (not found).
  struct Methods {
    jmethodID continuationEnter;
    jmethodID continuationRun;
    jmethodID virtualThreadRun;
    jmethodID mount;
    jmethodID unmount;
    jmethodID yieldContinuation;
  };
  static void setContinuationMethods(const Methods& methods);
  static bool holdsContinuationFrames(const jvmtiStackInfo& stack);
  // Whether a stack whose top frame runs method stands in a mount or unmount
  // transition: in the VM, hidden, waiting mostly (the transitions wait
  // while anyone reads a virtual thread, the sampler included), as in a
  // native call of its own.
  static bool isTransitionMethod(jmethodID method);

  // Which CPU of a carrier is the work of the virtual threads it carried.
  // The carrier's own OS thread counts its carrying stretches in the mount
  // and unmount events (the start and end events stand for a thread's first
  // mount and last unmount), reading its CPU clock there: no lock, no
  // allocation, no JVMTI call, since the virtual thread waits for them in
  // its transition. A start while a stretch is open restarts it (one
  // opened before the events were last switched off never saw its end); an
  // end without one changes nothing. setCarryingFollowed tells whether the events come (the
  // agent switches them with CPU profiling).
  static void carryingStarts(ThreadInfo* carrier, int64_t cpuNs);
  static void carryingEnds(ThreadInfo* carrier, int64_t cpuNs);
  // Whether a stretch is open: the carrier's own thread asks before it
  // reads its clock for carryingEnds (none opens while CPU profiling is
  // off, and a virtual thread's end event ends one as an unmount does).
  static bool carrying(const ThreadInfo& carrier);
  static void setCarryingFollowed(bool followed);
  static bool carryingFollowed();
  // The sampler's thread: the CPU the carrier's clock counted while
  // carrying, the open stretch up to nowNs (a reading of the carrier's
  // clock); the closed stretches alone when the carrier keeps changing them.
  static int64_t carryingCPUNs(const ThreadInfo& carrier, int64_t nowNs);
};

#endif
