#ifndef CVP_ENGINES_THREADINFO_H
#define CVP_ENGINES_THREADINFO_H

// ThreadInfo: the agent's per-thread state. It hangs off the thread's JVMTI
// thread-local storage in the main environment, so an event on a thread
// finds it with one JVMTI call and no search (getThreadInfoJVMTI).
//
// A thread carries three numbers because each outlives the thread in its own
// way: myThreadRecordIndex, its "thread" row, stays for the snapshot;
// myIndexForTFI, its slot in the thread-frame index, goes back to a pool
// when its rows are folded away and is reused; myTRN is never reused, so
// rows that still name an ended thread cannot be taken for a newer one.
//
// Two pseudo threads never end. ourOldestDeadThreads takes over the rows of
// ended threads once too many are queued, so a program that starts
// thousands of short threads does not grow the database with each.
// ourVMStartThread stands in for every thread during the start phase: the VM
// sends no ThreadStart before it is live, so no real thread has a ThreadInfo
// yet. DB::createAndInitializeDB makes both.
//
// Virtual threads (Java 21 on) get a ThreadInfo of their own, in their own
// thread-local storage. A server may start one per request, millions a
// day, and most are never sampled and record nothing: a virtual thread's
// ThreadInfo starts without rows (no "thread" row, no thread-frame index
// number) and without ourLock, and gets them, and joins
// ourVirtualThreadInfos, at the first thing recorded for it (ensureRows,
// under ourLock). One that ends without rows leaves nothing: its end takes
// no lock either, and its ThreadInfo is freed later under ourLock
// (freeEndedVirtualThreads), so that no pass can still hold it. One with
// rows ends as a platform thread does, and once its rows are folded into
// ourOldestDeadThreads its "thread" row goes too (a platform thread's stays,
// naming it). While tracing runs a virtual thread gets its rows at its
// start, as before: the tracer's mount bookkeeping walks the live threads.
// They have no OS thread, so
// no native id and no CPU clock: while one is mounted the CPU it uses is its
// carrier's, and the tracer accounts for that through myCPUOffsetNs (see
// CPUTracer::virtualThreadMounted). They are kept out of ourAllThreadInfos,
// which the sampler walks at every pass, in ourVirtualThreadInfos.
//
// Locking: ourLock guards every ThreadInfo and the statics below; the
// thread start and end handlers take it themselves (but for a virtual
// thread without rows, whose row state they change atomically and whose
// storage is its own thread's), every engine that
// reads a ThreadInfo already holds it; so do the mount events while tracing
// runs, which write the tracer's mount fields below. The carrying fields are
// the exception: a carrier writes its own without a lock (a virtual thread
// must not wait in its mount where a capture would find it waiting).

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <initializer_list>
#include <cstdint>

#include "database/IndexPool.h"
#include "engines/RunningSamples.h"
#include "foundation/KSet.h"
#include "foundation/KVector.h"

class HeldThreadRef;
struct CPUProfilingRecord;
struct AllocInfoRecord;
struct J2EERecord;

class ThreadInfo {
 public:
  // Either text may be null (counts as the empty string in the record).
  ThreadInfo(const char* name, const char* groupName, int64_t nativeThreadID);
  // A virtual thread without rows yet: touches no table, needs no lock.
  struct WithoutRows {};
  explicit ThreadInfo(WithoutRows);
  ~ThreadInfo();

  // Whether the thread has its rows (platform threads always do). Caller
  // holds ourLock, or is the thread itself.
  bool hasRows() const { return myRowState.load(std::memory_order_acquire) == kHasRows; }
  // Makes the rows of a virtual thread that has none yet, joining
  // ourVirtualThreadInfos; false when it ended without them meanwhile (the
  // caller then records nothing for it). name: the thread's name as the
  // caller read it before it took ourLock (readName), stored in its row,
  // new or not; null when none was read. Caller holds ourLock.
  bool ensureRows(const char* name = nullptr);
  // Whether the thread's row waits for its name: a virtual thread whose
  // rows are not made yet, or were made without it (by a sample or another
  // record of another kind). Its first exception reads the name (before
  // ourLock) and hands it to ensureRows. Asked by the thread itself.
  bool waitsForName() const { return !myNameRead.load(std::memory_order_relaxed); }
  // The thread's name as JVMTI reports it (thread null: the calling
  // thread), JVMTI memory for the caller to deallocate; null when it cannot
  // be read. No lock: a JVMTI call, which the event handlers make before
  // they take ourLock.
  static char* readName(JNIEnv* jni, jthread thread);
  // Frees the ThreadInfos of the virtual threads that ended without rows.
  // Takes ourLock when there are any; call with no pass under way (the
  // sampler's thread between passes, or any holder of ourLock).
  static void freeEndedVirtualThreads();

  ThreadInfo(const ThreadInfo&) = delete;
  ThreadInfo& operator=(const ThreadInfo&) = delete;

  // Joins ourAllThreadInfos.
  void onThreadStart();
  // Queues the TRN as dead, leaves ourAllThreadInfos, merges the oldest dead
  // threads into ourOldestDeadThreads once more than 60 are queued, and
  // collects unused strings at the 1st, 101st, 201st ... thread end; once a
  // collection walks more than 200 rows per thread end of that period, the
  // collections space out in proportion to the rows. A collection due when
  // the string pool has been given no text since the last one waits for a
  // thread end after one.
  void onThreadEnd();

  // Re-reads the thread's name through JVMTI and stores it when it changed
  // (threads are often renamed after they start); the name flags follow.
  void ensureThreadHasName(JNIEnv* jni, jthread thread);

  // The thread's name from the "string" table, "<NULL>" when it has none.
  const char* getThreadName() const;

  // This thread's row at frame; null when it has none and create is false,
  // or when the thread-frame ids are exhausted (the caller skips the event).
  CPUProfilingRecord* getCPUProfilingRecord(int frame, bool create);
  AllocInfoRecord* getAllocInfo(int frame);

  // The TFI of the pair, created when missing; -1 when the thread-frame id
  // pool is exhausted, which the first few times is logged.
  static int createTFI(int indexForTFI, int frame);
  J2EERecord* getJ2EERecord(int textSid, int j2eeMethodType, int frame);

  // Forgets what the sampler, the tracer and J2EE recording keep of the
  // thread's CPU data but for the sampler's clock reading, which a clear
  // restarts through CPUSampler::chargeFromNow. Under ourLock.
  void clearCPUAndJ2EEInfo();

  // Agent threads ("CVPAgent-" + anything) and JRockit's "(GC Main Thread)".
  static bool isIgnoredThreadName(const char* name);

  // The thread's own bookkeeping at the JVMTI ThreadStart and ThreadEnd
  // events (isVirtual: VirtualThreadStart and VirtualThreadEnd). The
  // agent's handlers call the engines around it in order (the sampler, the
  // tracer, then these), so that no engine has to be called from here.
  //
  // handleThreadStart makes the thread's ThreadInfo, keeps it in the
  // thread's storage and joins it to the live threads; it returns it, or
  // null when the thread is not profiled. A thread whose information JVMTI
  // cannot report is still recorded, under the empty name; a null thread is
  // logged and skipped. It takes ourLock itself, but for a virtual thread
  // that starts while tracing is off (no rows, no lock).
  static ThreadInfo* handleThreadStart(JNIEnv* jni, jthread thread, bool isVirtual = false);
  // A thread's end, in three steps, ourLock held over the middle one only.
  // An Ending, made first with no lock held, takes the ending thread's
  // ThreadInfo from its storage (only the thread's own end frees it) and
  // reads its name (threads are often renamed after they start): both are
  // JVMTI calls, which under ourLock would hold up every event of every
  // thread. A virtual thread without rows it ends right there; info() is
  // then null, as for a thread with no ThreadInfo: nothing more to do, no
  // lock. Then, under ourLock, named()
  // stores the name read (one that makes it an agent thread disables it)
  // and returns info(), the engines end their part, and finish() clears
  // the thread's storage and takes its ThreadInfo out of the live threads
  // (onThreadEnd). Declared before the LockHolder, the Ending outlives the
  // lock and frees the ThreadInfo after it. handleThreadEnd runs the three
  // with no engine between them (its own lock).
  class Ending {
   public:
    Ending(JNIEnv* jni, jthread thread, bool isVirtual);
    ~Ending();
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;

    ThreadInfo* info() const { return myInfo; }
    ThreadInfo* named();
    void finish();

   private:
    JNIEnv* myJNI;
    jthread myThread;
    ThreadInfo* myInfo = nullptr;
    char* myName = nullptr;  // JVMTI memory
    bool myFinished = false;
  };
  static void handleThreadEnd(JNIEnv* jni, jthread thread, bool isVirtual = false);

  // The ThreadInfo of the platform thread this code runs on, whatever
  // virtual thread it carries; null before its ThreadStart and after its
  // ThreadEnd. No JVMTI call: the mount events need their carrier's.
  static ThreadInfo* ofCurrentOSThread();

  int64_t myNativeThreadID;
  // A virtual thread (myNativeThreadID 0, never in ourAllThreadInfos).
  bool myVirtual;
  // What the tracer adds to the CPU clock of the OS thread this thread runs
  // on. 0 for a platform thread that never carried a virtual thread. A
  // carrier's goes down by every mounted stretch, so its own frames count
  // only what it did itself. A virtual thread's, while mounted, is its CPU
  // time so far less its carrier's clock at the mount; while unmounted, its
  // CPU time so far.
  std::atomic<int64_t> myCPUOffsetNs;
  // A virtual thread: its carrier's native id while mounted (0: unmounted,
  // or mounted while tracing was off).
  std::atomic<int64_t> myCarrierNativeID;
  // A carrier: its own clock at the mount of the virtual thread it carries,
  // -1 when it carries none (or the mount came while tracing was off).
  std::atomic<int64_t> myMountStartNs;
  // A carrier, while the mount events are followed (CPU profiling on): the
  // CPU its clock counted while it carried virtual threads, kept by the
  // carrier's own OS thread in the mount and unmount events without any
  // lock, for the sampler (MountedVirtualThreads::carryingCPUNs). Closed
  // stretches, the clock at the start of the open one (-1: none), and a
  // sequence count that is odd while the two change.
  std::atomic<int64_t> myCarryingNs;
  std::atomic<int64_t> myCarryingStartNs;
  std::atomic<uint32_t> myCarryingSequence;
  // The sampler's: the carrying CPU at its last charge of this carrier (-1:
  // none yet since the CPU data was cleared), and what of it waits for the
  // next reading that finds a virtual thread on this carrier in Java code.
  int64_t mySampledCarryingNs;
  int64_t myCarriedVirtualNs;
  int myThreadRecordIndex;
  int myIndexForTFI;
  int myTRN;
  KVector<int64_t> myEntryTimesNs;
  KVector<int64_t> myEntryCounts;
  // Per open traced call, in step with myEntryTimesNs: the time booked so
  // far on the traced calls made inside it (the floor of its own time).
  KVector<int64_t> myEntryChildTimesNs;
  KVector<int64_t> myJ2EETimesNs;
  KVector<J2EERecord*> myJ2EERecords;
  // The J2EE recording run (J2EERecorder::startRun) in which the outermost
  // of the open J2EE calls was opened; -1 before the first.
  int myJ2EEStackRun;
  uint64_t myInvocationCounter;
  int myCurrentFrame;
  bool myDisabled;
  // The thread that measures the cost of a traced call (set under ourLock by
  // the measuring native on its own thread): known by what it does, never
  // by its name, which an application thread may carry too.
  bool myCalibrationThread;
  bool myTemporaryEnabled;
  // The sampler's: the thread's CPU clock where the interval its next sample
  // charges starts. Read when the thread starts while sampling runs (so its
  // first sample charges all its CPU since its start), for every thread when
  // sampling starts and when the CPU data is cleared (nothing from before is
  // charged), and at each sample (CPUSampler::threadStarted, chargeFromNow).
  // kNoCPUReading: none yet, the next sample only reads it (a virtual
  // thread, a carrier after a clear).
  int64_t myLastCPUTimeNs;
  static constexpr int64_t kNoCPUReading = -1;
  // The frame the thread's last sample charged its own interval to (0: none
  // since its start or the last clear, or its last sample carried its
  // interval), and the mean spacing of the schedule that took that sample
  // (the period, or the young threads' shorter one): the next sample shares
  // the interval between the two with it (SampleCharging::chargeSample),
  // and the thread's end charges the CPU it used since to it
  // (CPUSampler::chargeEndingThread).
  int myLastChargedFrame;
  int64_t myLastSampleSpacingNs;
  // While the thread is young (YoungThreads.h): the time (getTimeNs) its
  // youth ends, 0 when it is not young, and its CPU clock at its start, or
  // at the last clear since: its looks share the CPU it used from there
  // (YoungThreads::endYouth).
  int64_t myYoungUntilNs;
  int64_t myYoungFromCPUNs;
  // Where the thread's own samples found it running since its start or the
  // last clear (SampleCharging::chargeSample): CPU that no sample placed is
  // booked there at its end (CPUSampler::chargeEndingThread).
  RunningSamples myRunningSamples;
  // The thread's count of its own waits (getThreadVoluntarySwitches) as the
  // sampler last read it, at its start or where a look found it off a CPU
  // in native code; -1 when not known.
  int64_t myVoluntarySwitches;
  // A pass has charged this thread as a carrier of virtual threads.
  bool mySampledAsCarrier;
  // Whether the thread is a carrier of virtual threads, as the VM answered
  // once (MountedVirtualThreads::learn): -1 not asked yet, 0 no, 1 yes. A
  // thread's class never changes, so one answer holds for its life.
  int8_t myCarrierAnswer;
  // CPU time of intervals the sampler set aside for a later charge (see
  // CPUSampler.h); it moves to the next capture that finds the thread in
  // Java code.
  int64_t myCarriedCPUNs;
  bool myNeedsWallTimeCorrection;
  // The sampler's last reading of the thread's clocks (CPU time and run
  // stamp, see readThreadClocks) just before the capture of pass
  // myCapturePass, and whether the thread ran between its two readings,
  // taken a moment apart: it was then on a CPU.
  int64_t myCaptureCPUTimeNs;
  int64_t myCaptureRunStamp;
  uint64_t myCapturePass;
  bool myRunningAtCapture;
  // Whether the thread goes into the pass's capture of one moment: its
  // stamp also moved between two readings right after each other (it was
  // on a CPU at that very moment), or it used more CPU since the previous
  // pass than CPUSampler's kBusyIntervalNs (it may be waiting for a CPU).
  // The others may be taken one by one.
  bool myOnCPUAtReading;
  // A global reference to the thread, made at its start, for the captures
  // that name the threads they take; null when it could not be made, and
  // from the thread's end on. The sampler's steps that use it with ourLock
  // let go hold it (HeldThreadRef.h); the thread's end lets go of its own.
  HeldThreadRef* myThreadRef;
  // The stack the sampler's last capture of this thread found, kept for the
  // passes the thread has not run since (see CPUSampler::samplingPass): the
  // run stamp read before that capture (kNoRunStamp: nothing kept), the
  // stack's frame count, whether it stood in native code, and its frame, or
  // -1 where the pass did not translate it: a stack in native code with no
  // wall-time method on it (true while the filters are those of generation
  // myKeptStackFilters). myKeptStackPass is the pass that charges the thread
  // from it instead of capturing it.
  int64_t myKeptStackRunStamp;
  int myKeptStackDepth;
  bool myKeptStackInNativeCode;
  int myKeptStackFrame;
  uint32_t myKeptStackFilters;
  uint64_t myKeptStackPass;
  // The thread's place in the current pass's capture list, -1 when not on it.
  int myCaptureIndex;
  // Passes since the thread's CPU data was last cleared that charged its
  // interval, whose capture found it off a CPU (charged or not), and that
  // carried its interval to a later pass; logged at thread end with
  // debug=sampling.
  int64_t myChargedSamples;
  int64_t myOffCPUSamples;
  int64_t myCarriedSamples;
  // One flag per traced call entered and not yet exited: whether its method
  // is filtered. Its owner thread changes it without ourLock, so no other
  // thread may touch it: they set myFilteredStackResetRequested instead, and
  // the owner empties it at its next traced entry or exit.
  KVector<bool> myFilteredStack;
  std::atomic<bool> myFilteredStackResetRequested;
  // Allocation recording's block of counts (AllocationRecorder.cpp): the
  // next count to hand out, one past the block's last, and the size of the
  // next block. Only the thread's own allocations touch them, without a lock.
  int64_t myAllocationCountNext = 0;
  int64_t myAllocationCountEnd = 0;
  int64_t myAllocationCountBlock = 1;
  // Event handlers of the agent this OS thread is in (AgentEventWork.h):
  // the thread itself changes it, the sampler reads it.
  std::atomic<int> myAgentEventDepth{0};

  // Last TRN handed out (a virtual thread takes one without ourLock).
  static std::atomic<int> ourRunningNumber;
  // Source of myIndexForTFI; first number 1, released numbers reused.
  static IndexPool& ourIndexForTFIPool;

 private:
  enum RowState { kHasRows, kNoRowsYet, kMakingRows, kEndedWithoutRows };
  ThreadInfo(const char* name, const char* groupName, int64_t nativeThreadID, bool withRows);
  void setNameFlags(const char* name);
  // Stores a name read through JVMTI (null: none read) when it differs
  // from the row's. Under ourLock.
  void storeName(const char* name);
  void makeRows(const char* name, const char* groupName);
  // Ends a virtual thread without rows: false when it has them (the caller
  // then ends it under ourLock). No lock.
  bool endWithoutRows();
  // After endWithoutRows: off the thread's storage and onto the list that
  // freeEndedVirtualThreads empties.
  static void listEndedWithoutRows(jthread thread, ThreadInfo* threadInfo);

  // Set once a name read through JVMTI went to the row (under ourLock);
  // read by the thread itself without it.
  std::atomic<bool> myNameRead;
  // Changed from kNoRowsYet by ensureRows (under ourLock, through
  // kMakingRows while it makes them) or by the thread's own end (without
  // it), whichever comes first.
  std::atomic<int> myRowState;
  // The next of the ended virtual threads waiting to be freed.
  ThreadInfo* myNextEnded = nullptr;
};

// Threads that have started and not ended; the pseudo threads are kept
// apart (they never end, and walks over live threads must skip them).
extern KSet<ThreadInfo*>& ourAllThreadInfos;
// Virtual threads that have started and not ended.
extern KSet<ThreadInfo*>& ourVirtualThreadInfos;

// Calls visit(ThreadInfo*) for every thread that has started and not ended,
// platform and virtual: what the tracer, the snapshot and the clears walk.
// The sampler walks ourAllThreadInfos alone. Caller holds ourLock.
template <typename Visit>
void forEachLiveThreadInfo(Visit visit) {
  for (KSet<ThreadInfo*>* set : {&ourAllThreadInfos, &ourVirtualThreadInfos}) {
    KSet<ThreadInfo*>::Iterator threads(set);
    while (threads.hasNext()) {
      visit(threads.next());
    }
  }
}
extern ThreadInfo* ourOldestDeadThreads;
// The pseudo thread "VM Start": the ThreadInfo of every event of the JVMTI
// start phase, when threads have no thread-local storage yet.
extern ThreadInfo* ourVMStartThread;

// Ended threads whose rows are still their own, by TRN, oldest first. A fold
// takes entries from the window start on: threads that ended while nothing
// was recorded sit before it and keep their rows, and names, for a snapshot
// taken later. The count of thread ends paces the string collection.
extern KVector<int>& ourDeadThreadTRNs;
// The "thread" row of each entry of ourDeadThreadTRNs, in step with it: a
// merge visits the rows of the threads it merges, not the whole table,
// which holds every thread that ever ran.
extern KVector<int>& ourDeadThreadRecordIndexes;
extern int ourDeadThreadWindowStart;
extern int ourEndedThreadCount;

// The ThreadInfo of a thread (null: the current thread). During the JVMTI
// start phase every thread shares ourVMStartThread. Otherwise the pointer kept
// in the thread's JVMTI thread-local storage, or null when the thread has none
// or the storage cannot be read; callers skip the event then.
// Hot path: called from every Callback native and event; no allocation, no lock.
ThreadInfo* getThreadInfoJVMTI(jthread thread);
// The same for a caller that has asked for the phase already (a JVMTI call
// with a VM transition, which the allocation path makes at most once).
ThreadInfo* getThreadInfoJVMTI(jthread thread, jvmtiPhase phase);

// Creates the two pseudo threads, "<Oldest dead threads>" first, then "VM
// Start". The agent hands it to DB::createAndInitializeDB, which calls it
// once ourDB is set.
void createPseudoThreads();

#endif
