#ifndef CVP_ENGINES_CPUSAMPLER_H
#define CVP_ENGINES_CPUSAMPLER_H

// CPU sampling. One agent thread, "CVPAgent-CPUSampler", takes the Java
// stacks of the threads once per period and books, for each thread, the CPU
// time its kernel clock advanced since the last pass onto every node of its
// path in the call tree. Inside a wall-time method the larger of CPU and
// wall time is booked, since such a method is meant to show time spent
// waiting; a thread whose innermost method is a wait method is booked
// nothing, as it is idle. Stack telemetry (sampleThreadStatesJVMTI) takes a
// capture of its own for each telemetry record stored, and writes one
// "threadstate" row per thread.
//
// A pass reads every thread's clocks first. A thread whose run stamp has not
// moved since the capture that last found it has not run since: it stands
// where that capture found it, so it is charged from the stack it kept then
// and left out of the capture. Only the others, the threads that ran, are
// captured (see StackCapture.h): those that may still be running all in one
// GetThreadListStackTraces (one safepoint, so the pass sees them at one
// moment), those that went back to waiting one by one where the VM can.
// Every safepoint stops the whole application for a time that grows with
// the threads captured, and servers keep thousands of threads that mostly
// wait: an idle thread costs a pass a clock reading.
// What a pass charges is what a capture of every thread would charge.
//
// Virtual threads (Java 21 on) are not in the capture, and a carrier's
// stack there shows only the carrier's own frames. The mount and unmount
// events tell which of a carrier's CPU went to the virtual threads it
// carried (MountedVirtualThreads.h): that part is charged, by the rule
// below, to the stack of the virtual thread the pass finds on the carrier,
// read at the start of the pass, and carried on the carrier while none is
// found at work (between the pass's two readings a virtual thread that
// parks or wakes stands in a transition the readings themselves hold up: no
// sample of its work). The rest is the carrier's own (scheduling, parking
// in the kernel, freezing and thawing stacks), on a clock of its own, by
// the same rule: to its own frames when the capture finds it in them,
// carried while it is parked, and, when the capture finds it carrying a
// virtual thread, whose frames the VM hides from it, taken with that
// thread's, as a platform thread's carried interval goes to its next Java
// code. Without the mount events a carrier's whole interval goes to the
// virtual thread it carries, by the same rule, and its own frames get
// nothing. Unmounted virtual threads use no CPU and cost a pass nothing.
//
// Every thread's CPU interval is charged, so that the call tree adds up to
// the CPU the threads used, on one CPU as on many. One case waits: a
// thread that the capture finds off a CPU and in native code (its own
// system calls, mostly) stands where the scheduler stopped it, not where
// its CPU went, and a thread that burned CPU and then blocked in a read
// would have all of it charged to the read. Its interval is carried to the
// next capture that finds the thread in Java code, which charges it with
// its own. A capture that finds a thread on a CPU in native code charges
// the interval since the previous pass there and leaves what was carried.
// Before each capture every thread's clocks are read twice, back to back,
// to tell which ones are on a CPU (readClocksBeforeCapture). On one CPU the
// sampler runs only while no application thread does, so no thread is ever
// found on a CPU; a preempted thread in Java code is charged where the
// capture finds it, at its next safepoint poll.
//
// Threads and locking: sampler_thread_entry (below) waits on the raw monitor
// ourJVMTISamplerLock between passes (foundation/AgentThreadPacing.h),
// holding it for its waits only; VM death notifies it (the thread then
// ends), and so does the first thread to become young (YoungThreads.h).
// A pass takes ourLock twice: to read the clocks, list the threads and
// capture those on a CPU, and to charge; not to read the mounted virtual
// threads before, nor between to take the quiet threads' stacks (each a
// handshake, which waits while a safepoint runs) and to ask whether a
// thread met for the first time is a carrier (a JNI call), nor for the
// wait. The listed threads' references are held from the first hold to
// the second (HeldThreadRef.h). At each turn, pass or idle poll, it also
// turns the classes unloaded since into "Class Loading" rows
// (ClassLoadingProbe), so that they never pile up between snapshots. sampleThreadStatesJVMTI is called by the thread
// storing a telemetry record, which already holds ourLock.
//
// Hot path: once the threads' paths exist (method flags cached, frames and
// rows created) a pass neither allocates nor logs.
//
// This header is the sampler's one interface; its work is in one file per
// step: SamplerThread.cpp (the thread and its pacing), SamplerPass.cpp (a
// pass: its capture and the order of its charges), SamplerClocks (the
// clock reading before the capture), PassStack and CaptureDepth (a thread's
// stack as a pass sees it, and the room a capture asks for),
// SampleCharging (the charging rule: at a pass, a thread's end, a
// restart), SamplerThreadLife.cpp (a thread's start and end as the sampler
// meets them), YoungThreads (threads in their first periods, looked at
// more closely), CarrierSplit (a carrier's interval split between its
// virtual threads and itself), DeferredSamples (threads found in the agent,
// captured again after the pass) and ThreadStateSampling.cpp (stack
// telemetry).

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdint>

#include "foundation/Globals.h"
#include "foundation/PlatformServices.h"

class ThreadInfo;

class CPUSampler {
 public:
  // Frames taken per thread by one capture: a sampling pass asks for as
  // many as the deepest stack needs (see CaptureDepth), between these two;
  // a telemetry capture takes the most.
  static constexpr int kMaxFramesPerThread = 10000;
  static constexpr int kMinCaptureFrames = 64;
  // Poll period while CPU profiling is off.
  static constexpr int kIdlePollMs = 100;
  // A CPU or wall delta this large (100 s) is not a sample but a broken
  // clock; it is dropped.
  static constexpr int64_t kMaxDeltaNs = 100000000000LL;

  // Where a thread's ThreadInfo comes from: getThreadInfoJVMTI in the agent.
  typedef ThreadInfo* (*ThreadInfoLookup)(jthread thread);

  // One sampling pass: takes ourLock (twice), and when sampling (not tracing) is on,
  // captures the stacks of the threads that ran and charges wallDeltaNs to
  // each profiled thread. Local references made by the pass are freed
  // before it returns.
  static void samplingPass(JNIEnv* jni, int64_t wallDeltaNs);

  // Where a pass takes the stacks it captures: JVMTI, or recorded stacks a
  // test puts in.
  class StackSource {
   public:
    virtual ~StackSource() = default;
    // A pass's stacks come in three calls, each after the one before:
    //
    // capture, under ourLock: the stacks of threads[0..count), with at
    // most maxFrames frames each, in the order of threads; null when the
    // VM is not live. Valid until release. The threads before firstQuiet
    // were on a CPU when the clocks were read and are taken at one moment;
    // those from firstQuiet on were off one, so their stacks stand still
    // while they stay off and a source may take them one by one, later.
    virtual const jvmtiStackInfo* capture(JNIEnv* jni, const jthread* threads, int count, int firstQuiet,
                                          int maxFrames) = 0;
    // captureLeft, with no lock held (the references in threads held by
    // the pass meanwhile, HeldThreadRef.h, so that none goes with a thread
    // that ends): whatever capture left, a JNI or JVMTI call each, any of
    // which may wait for a safepoint (the quiet threads' stacks, one by
    // one). Returns all count stacks in the order of threads: taken,
    // capture's result or another array; null when the VM is no longer
    // live.
    virtual const jvmtiStackInfo* captureLeft(JNIEnv* /*jni*/, const jthread* /*threads*/, int /*count*/,
                                              int /*maxFrames*/, const jvmtiStackInfo* taken) {
      return taken;
    }
    // place, under ourLock again, before the stacks are charged: what the
    // source found without the lock put where it belongs (a stack found
    // by its thread's ThreadInfo is placed only where that ThreadInfo is
    // still one of the live threads). Returns the stacks in the order of
    // the pass's list.
    virtual const jvmtiStackInfo* place(const jvmtiStackInfo* taken) { return taken; }
    // Gives back the stacks of the last capture that returned any.
    virtual void release(JNIEnv* jni, int count) = 0;
  };
  // The pass with the threads' stacks taken from source.
  static void samplingPass(JNIEnv* jni, int64_t wallDeltaNs, StackSource* source);

  // Reads every profiled thread's clocks twice, back to back, right before
  // a capture: a run stamp that moved tells that the thread was on a CPU
  // (see readThreadClocks); a thread that moved reads once more, right
  // after, to sort the capture (ThreadInfo::myOnCPUAtReading). Starts a new
  // pass for sampleStacks; under ourLock.
  static void readClocksBeforeCapture();

  // Where a pass reads threads' clocks: readThreadClocks of the platform,
  // or scripted clocks a test puts in (nullptr puts the platform's back).
  typedef ThreadClocks (*ThreadClockSource)(int64_t nativeThreadID);
  static void setThreadClockSource(ThreadClockSource source);
  // Where a pass reads a thread's count of its own waits
  // (getThreadVoluntarySwitches of the platform, or a test's).
  typedef int64_t (*ThreadSwitchSource)(int64_t nativeThreadID);
  static void setThreadSwitchSource(ThreadSwitchSource source);

  // The pass over stacks of every thread already captured, in the order
  // JVMTI returned them, after readClocksBeforeCapture; under ourLock. Dead,
  // unknown and disabled threads are skipped; a thread whose clocks were not
  // read for this pass counts as off the CPU. Off a CPU in native code, a
  // thread's interval is carried (see the class comment). Each thread keeps
  // its stack for later passes as samplingPass's capture does.
  static void sampleStacks(JNIEnv* jni, const jvmtiStackInfo* stacks, int count, int64_t wallDeltaNs,
                           ThreadInfoLookup lookup);

  // The frames the next pass's capture asks for, and what a capture's
  // stacks tell about it (a stack that filled the room doubles it, a long
  // run of shallow stacks halves it); under ourLock.
  static int captureFrames();
  static void afterCapture(const jvmtiStackInfo* stacks, int count);

  // The frame a thread's stack is charged to: the innermost frame of the
  // path whose method is not agent-internal (flag 1), or, when the agent
  // frames above it include Callback methods, the outermost of those (the
  // callback the instrumented method called); 0 when no frame of the path
  // is the application's.
  static int innermostProfiledFrame(int frame);

  // Whether a status (ourStatus) has sampling on: CPU times without tracing.
  static bool isSampling(jlong status) { return (status & CPU_TIMES_BIT) != 0 && (status & CPU_COUNTS_BIT) == 0; }

  // Every thread is charged the CPU it uses while sampling runs, from its
  // start or from the start of sampling or the last clear, whichever came
  // last, to its end; nothing from before. The agent's thread start and end
  // handlers call the first three, each clear calls chargeFromNow, and the
  // start of sampling chargeAllFromNow.
  //
  // A platform thread starts (on itself, under ourLock, once it is among
  // the threads the passes walk): while sampling runs, it is charged from
  // its clock now, so that its first sample books all the CPU it used
  // since, however soon it ends.
  static void threadStarted(ThreadInfo* threadInfo);
  // The clock a thread's end charges up to, read on the ending thread
  // before any work of the agent's in its ThreadEnd (one system call, and
  // only while sampling runs); kNoCPUReading for a virtual thread, which
  // has no clock, and while sampling is off. No lock.
  static int64_t endingThreadClock(bool isVirtual);
  // The thread ends (under ourLock): its last interval is charged up to
  // endCPUNs when that was read (chargeEndingThread), and with
  // debug=sampling its sample counts are logged.
  static void threadEnded(ThreadInfo* threadInfo, int64_t endCPUNs);
  // Each of these, under ourLock:
  //
  // Starts the thread's next interval at its clock now: nothing it used
  // before is charged. A virtual thread has no clock, and a carrier's
  // reference is its own clock, less its carrying stretches, which its next
  // pass takes afresh: both get kNoCPUReading (their next sample only
  // reads). Forgets the frame of its last sample.
  static void chargeFromNow(ThreadInfo* threadInfo);
  // chargeFromNow for every platform thread: sampling starts.
  static void chargeAllFromNow();
  // The last interval of a platform thread that ends while sampling runs,
  // up to endCPUNs, its clock read on it at its ThreadEnd: to the frame its
  // last sample charged (0 wall time: the pass's rule for an interval, as
  // if a pass found it there); otherwise (no sample charged it since its
  // start or the last clear, it ended before a pass saw it in profiled
  // code; or its last sample carried its interval, finding it off a CPU in
  // native code, where it was stopped, not where it ran since), and what
  // was carried for a capture in Java code that never comes, to the
  // frames where its samples found it running (RunningSamples), or, when
  // none did, to the frame "<CPU of threads ended between samples>" under
  // the root, on its own rows: its CPU is counted, on no method that may
  // not have run it. A young thread's looks share all it used
  // (YoungThreads::endYouth). A
  // carrier is left to the rule of its passes (its clock counts the
  // virtual threads it carried), as are disabled threads and a thread with
  // no reading to start from.
  static void chargeEndingThread(ThreadInfo* threadInfo, int64_t endCPUNs);

  // The period to wait between passes: the value the agent handed over from
  // its options (20 ms until then), at least 1 ms (a raw-monitor wait of 0 ms
  // would never end, nothing notifies it).
  static int samplingPeriodMs() {
    const int periodMs = ourSamplingPeriodMs.load(std::memory_order_relaxed);
    return periodMs > 0 ? periodMs : 1;
  }
  static int64_t samplingPeriodNs() { return samplingPeriodMs() * static_cast<int64_t>(1000000); }
  static void setSamplingPeriodMs(int periodMs) { ourSamplingPeriodMs.store(periodMs, std::memory_order_relaxed); }
  static constexpr int kDefaultSamplingPeriodMs = 20;

  // One wait of the sampler: drawn evenly from about half to one and a half
  // periods, so that the mean is the period. Each capture stops every Java
  // thread and lets them all go at once; fixed waits would then meet each
  // thread at the same point of its share of the CPU pass after pass, and
  // on a crowded machine, where that share is short, it starts where the
  // scheduler last stopped the thread, at its system calls: a steady bias.
  // io_state is the caller's random state.
  static int64_t jitteredWaitMs(int periodMs, uint64_t* io_state);

 private:
  // Handed over once at start-up; tests change it between passes.
  static inline std::atomic<int> ourSamplingPeriodMs{kDefaultSamplingPeriodMs};
};

// Body of the agent thread "CVPAgent-CPUSampler" (JVMTI agent-thread
// signature); started at VMInit, runs until the VM's death stops it.
void JNICALL sampler_thread_entry(jvmtiEnv* jvmti, JNIEnv* jni, void* arg);

// Tests only (null otherwise): called on the sampler's thread once it has
// chosen how long to wait and before it waits, holding its monitor, so that
// a test can make a thread young at that very moment.
extern void (*ourBeforeSamplerWaitForTest)();

// Charges one sample of a thread to frame and its ancestors (see the class
// comment), reading its CPU clock now; updates the thread's CPU reference
// point in any case.
void doThreadSample(ThreadInfo* threadInfo, int frame, int64_t wallDeltaNs);

// Writes a "threadstate" row for every live profiled thread. The telemetry
// record points at them by first row and count: *op_startIndex is peeked
// before the first row is taken, *op_threadCount is the rows written, or -1
// when stack telemetry is off (enabled false). Caller holds ourLock.
void sampleThreadStatesJVMTI(JNIEnv* jni, bool enabled, int* op_startIndex, int* op_threadCount);

#endif
