#ifndef CVP_ENGINES_CPUTRACER_H
#define CVP_ENGINES_CPUTRACER_H

// CPU tracing: instrumented methods report every entry and exit (through the
// Callback class while it is in its recording form), and each thread keeps
// the stack of its open traced calls with their entry clocks. An exit books
// the elapsed time, less the calibrated cost of the traced calls made in
// between but never less than its traced callees were booked meanwhile,
// onto the thread's row at that call's frame; an entry counts the
// invocation. Wall-time methods (filter flag) use the wall clock, all others
// the thread's CPU clock.
//
// Per thread, a traced call is either "in step" (myCurrentFrame names the
// innermost open call, one entry clock and count per open call) or
// "unknown" (myCurrentFrame -1, stacks empty). The first entry in the
// unknown state rebuilds the path from the thread's real Java stack.
//
// Threads and locking: methodEntry/methodExit run on the traced thread. The
// filtered-call stack (myFilteredStack) is touched lock-free and only ever
// by its owner: another thread that wants it emptied (stop, clear) asks
// through requestFilteredStackReset, and the owner empties it at its next
// entry or exit. Everything else runs under ourLock. The for-all-threads
// operations are called with ourLock held.
//
// Hot path: a call nested directly inside a filtered call returns before
// taking ourLock; an entry whose frame and row exist allocates nothing and
// walks no stack (a child lookup from the current frame).

#include <jni.h>

#include <cstdint>

class ThreadInfo;

class CPUTracer {
 public:
  // The clocks the tracer reads; tests put fixed clocks in.
  struct Clocks {
    int64_t (*wallNs)();
    int64_t (*currentThreadCPUNs)();
    int64_t (*threadCPUNs)(int64_t nativeThreadID);
  };
  static void setClocks(const Clocks& clocks);
  static void resetClocks();

  // Whether a thread records: it has a ThreadInfo and, while calibrating
  // (ourCalibration -1), is the calibration thread, else is not disabled.
  static bool isTraced(const ThreadInfo* info);

  // The work of Callback.cvpMethodEntry0/cvpMethodExit0 for the calling
  // thread's info (null and untraced threads are ignored). jni is used only
  // when the thread's path must be rebuilt from its real stack.
  static void methodEntry(JNIEnv* jni, ThreadInfo* info, int methodIndex);
  static void methodExit(ThreadInfo* info, int methodIndex);

  // The method index the natives receive as two shorts.
  static int methodIndexOf(jshort low, jshort high) {
    return static_cast<int>(static_cast<uint16_t>(low) | (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
  }

  // The clock of a method: wall clock for a wall-time method, else the
  // calling thread's CPU clock (with its offset, see ThreadInfo).
  static int64_t getMethodTimeNs(const ThreadInfo* info, int methodIndex);

  // A virtual thread has just been mounted on the calling OS thread, or is
  // about to leave it (its last event included): the virtual thread's clock
  // goes on from where it stopped, and the carrier's own (carrier: its
  // ThreadInfo, null when unknown) leaves the stretch out. The JVMTI CPU
  // clocks refuse virtual threads, so a mounted stretch is measured on the
  // carrier's clock. Runs on that OS thread under ourLock, as the readers
  // of these fields do. Mounts while tracing is off are not followed.
  static void virtualThreadMounted(ThreadInfo* vthread, ThreadInfo* carrier);
  static void virtualThreadUnmounting(ThreadInfo* vthread, ThreadInfo* carrier);
  // Tracing stops, and with it the mount events: every virtual thread
  // counts as unmounted from now (its clock stands still) and every carrier
  // as carrying none, or a restart would go on reading the clock of a
  // carrier the thread left meanwhile. Under ourLock.
  static void forgetMounts();

  // exit - entry, less ourCalibration per nested traced call when both are
  // positive; never negative, and 0 when either clock could not be read
  // (-1): a failed entry reading would otherwise charge the thread's whole
  // CPU time to the call.
  static int64_t getTimeDeltaNs(int64_t exitNs, int64_t entryNs, int64_t nested);

  // Books the open calls' time so far (entry stacks emptied, counts kept);
  // myCurrentFrame, myFilteredStack and the counter stay. Only while tracing.
  static void resetStackTrace(ThreadInfo* info, bool isCurrentThread);
  // Re-opens every call of the current path at this moment.
  static void restoreStackTrace(ThreadInfo* info, bool isCurrentThread);
  static void resetStackTraceForAllThreads();
  static void restoreStackTraceForAllThreads();

  // Books and forgets a thread's open calls for good: the thread becomes
  // "unknown" and its next traced entry rebuilds from its real stack.
  static void forgetOpenCalls(ThreadInfo* info, bool isCurrentThread);
  static void forgetOpenCallsOfAllThreads();

  // Empties info's filtered-call stack: at once on its own thread, else at
  // the owner's next entry or exit (it changes that stack without a lock).
  static void requestFilteredStackReset(ThreadInfo* info, bool isCurrentThread);

  // Option handlebadtimes: every closed frame asks for wall-time correction.
  static void setHandleBadTimes(bool handleBadTimes);

  // Who answers isTracingAllowed (tests replace it; nullptr restores it).
  typedef bool (*TracingAllowedQuery)();
  static void setTracingAllowedQuery(TracingAllowedQuery query);
};

// Around writing the CPU data (snapshot, table stream), under ourLock: every
// thread's open calls are booked when it is made and reopened at that
// moment when it ends, so calls still running show their time so far and
// none is counted twice. Does nothing when active is false.
class OpenTracedCalls {
 public:
  explicit OpenTracedCalls(bool active) : myActive(active) {
    if (myActive) CPUTracer::resetStackTraceForAllThreads();
  }
  ~OpenTracedCalls() {
    if (myActive) CPUTracer::restoreStackTraceForAllThreads();
  }
  OpenTracedCalls(const OpenTracedCalls&) = delete;
  OpenTracedCalls& operator=(const OpenTracedCalls&) = delete;

 private:
  bool myActive;
};

// Around the agent's own work on a traced thread inside the application's
// calls (J2EE recording: a stack capture, the rows, a wall-time correction):
// the thread's open traced calls' entry clocks move on by the time it took,
// so that it is not booked as theirs, and the work counts as one traced call
// made inside them, whose calibrated cost stands for what the clocks cannot
// see of it (the JNI call, the lock, the readings themselves). Made on the
// thread itself, under ourLock for its whole life; does nothing unless the
// thread is traced and in step with its stack.
class AgentWorkOnThread {
 public:
  explicit AgentWorkOnThread(ThreadInfo* info);
  ~AgentWorkOnThread();
  AgentWorkOnThread(const AgentWorkOnThread&) = delete;
  AgentWorkOnThread& operator=(const AgentWorkOnThread&) = delete;

 private:
  ThreadInfo* myInfo;
  int64_t myCPUStartNs;
  int64_t myWallStartNs;
};

// False unless the VM is live and not dying. Once it is dying, the calling
// thread's open calls are booked and forgotten.
bool isTracingAllowed();

#endif
