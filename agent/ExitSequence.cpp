#include "agent/ExitSequence.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/NoSnapshotNotices.h"
#include "agent/Options.h"
#include "engines/OwnStackReader.h"
#include "foundation/AgentThreadPacing.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"

namespace {

// The exit snapshot runs on the exiting thread, whatever room it has left:
// a System.exit from a nearly full stack, or an exit with the heap held
// full, throws in its Java half. The exception is the snapshot's, not the
// application's: it is said here (the log, and unless quiet standard
// error, as any failed exit snapshot) and cleared, so that the VM's exit and
// its status stay the application's. Only JNI and JVMTI calls that need
// neither Java code nor the Java heap name it.
void sayExitSnapshotNotMade(JNIEnv* jni) {
  if (!jni->ExceptionCheck()) {
    return;
  }
  jthrowable thrown = jni->ExceptionOccurred();
  jni->ExceptionClear();
  KString name("an exception");
  if (thrown != nullptr) {
    jclass klass = jni->GetObjectClass(thrown);
    KJVMTIMemory<char> signature;
    if (klass != nullptr && ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr) == JVMTI_ERROR_NONE &&
        signature.get() != nullptr && signature.get()[0] == 'L') {
      name = KString(signature.get() + 1);
      name = name.substring(0, name.length() - 1);  // the ';'
      name.replace('/', '.');
    }
    if (klass != nullptr) jni->DeleteLocalRef(klass);
    jni->DeleteLocalRef(thrown);
  }
  KString why;
  if (name == "java.lang.StackOverflowError") {
    why = ": the exiting thread's stack is full";
  } else if (name == "java.lang.OutOfMemoryError") {
    why = ": the Java heap is full";
  }
  Logger::message(KString("snapshot on exit not made: ") + name + " on the exiting thread" + why,
                  ourOptions.myQuiet ? nullptr : stderr);
}

// The start-up pass (the VMInit handler) as the VMDeath handler sees it. The
// VM posts VMStart and VMInit on the thread that creates it; an agent
// loaded before this one gets its VMInit first and may run Java code there
// (a -javaagent's premain) that calls System.exit, or starts a thread that
// does, while this agent's VMInit is still to come or running.
std::mutex ourStartUpMutex;
std::condition_variable ourStartUpDone;
bool ourStartUpFinished = false;  // under ourStartUpMutex
std::thread::id ourStartingThread;  // written by VMStart, before any other thread can exit the VM
std::atomic<bool> ourStartingThreadKnown(false);

// How long the exit waits for a start-up pass that runs on another thread.
// The pass retransforms the JDK's earliest classes when allocation
// recording starts with the VM, well below a second on two busy CPUs; the
// bound is for a pass that can never end, blocked by what the exiting
// thread holds (System.exit from a class initializer the pass needs).
constexpr int kStartUpWaitSeconds = 20;

// Whether the start-up pass has finished, waiting for it when another
// thread runs it or is yet to run it. False when it cannot finish any more:
// the exit comes on the thread that would run it (the VM posts no event
// after this one), or it has not finished within the bound.
bool awaitStartUp(KString* op_why) {
  std::unique_lock<std::mutex> holder(ourStartUpMutex);
  if (ourStartUpFinished) {
    return true;
  }
  if (ourStartingThreadKnown.load(std::memory_order_acquire) && ourStartingThread == std::this_thread::get_id()) {
    *op_why = "the VM exited on its starting thread before the agent's start-up had run (another agent's start-up "
              "ended it)";
    return false;
  }
  Logger::message("the VM began to exit before the agent's start-up had finished: the exit waits for it");
  if (ourStartUpDone.wait_for(holder, std::chrono::seconds(kStartUpWaitSeconds), [] { return ourStartUpFinished; })) {
    return true;
  }
  *op_why = KString("the agent's start-up had not finished ") + KString(kStartUpWaitSeconds) +
            " s after the VM began to exit";
  return false;
}

// The snapshot the exit makes, by the modes running (status) and the exit
// options: 1 a memory snapshot, 0 a performance snapshot, -1 none.
jlong exitSnapshotKind(jlong status) {
  if (ourOptions.myOnExitMemory || (status & ALLOCATION_RECORDING_BIT) != 0) {
    return 1;
  }
  if (ourOptions.myOnExitSnapshot || (status & (CPU_TIMES_BIT | MONITORS_BIT)) != 0) {
    return 0;
  }
  return -1;
}

// The modes the options start: while the start-up pass has not run them,
// they count as running, as their snapshot is the one an exit would lose.
jlong modesTheOptionsStart() {
  return (ourOptions.myStartAllocationRecording ? ALLOCATION_RECORDING_BIT : 0) |
         (ourOptions.myTracing || ourOptions.mySampling ? CPU_TIMES_BIT : 0) |
         (ourOptions.myMonitors ? MONITORS_BIT : 0);
}

// Set as the VMDeath handler begins: from then on the exit is the VM's own.
std::atomic<bool> ourVMDeathSeen(false);

// The process ends, and the VM never said it dies: with the heap held full
// neither System.exit nor the launcher at the end of main can start the VM's
// shutdown (both need new Java objects: the launcher attaches a thread for
// it), and an exit() from native code skips it.
// No snapshot can be made now (the VM still runs its threads and no JVMTI
// call is safe here); what can be done is to say that it is lost, as a
// failed exit snapshot is said. Nothing waits here.
void sayWhenTheVMEndedUnseen() {
  if (ourVMDeathSeen.load(std::memory_order_acquire)) {
    return;
  }
  bool started;
  {
    std::lock_guard<std::mutex> holder(ourStartUpMutex);
    started = ourStartUpFinished;
  }
  if (exitSnapshotKind(ourStatus | (started ? 0 : modesTheOptionsStart())) < 0) {
    return;
  }
  Logger::message("snapshot on exit not made: the process is exiting without the VM's shutdown (no VMDeath event "
                  "came: with the Java heap held full the VM cannot start it, nor does an exit() from native code)",
                  ourOptions.myQuiet ? nullptr : stderr);
}

}  // namespace

void watchForAnExitWithoutVMDeath() {
  std::atexit(sayWhenTheVMEndedUnseen);
}

void rememberStartingThread() {
  ourStartingThread = std::this_thread::get_id();
  ourStartingThreadKnown.store(true, std::memory_order_release);
}

void startUpFinished() {
  std::lock_guard<std::mutex> holder(ourStartUpMutex);
  ourStartUpFinished = true;
  ourStartUpDone.notify_all();
}

void vmDying(JNIEnv* jni, const jclass* core) {
  ourVMDeathSeen.store(true, std::memory_order_release);
  KString why;
  if (!awaitStartUp(&why)) {
    ourVMDeathCalled = true;
    if (exitSnapshotKind(ourStatus | modesTheOptionsStart()) >= 0) {
      Logger::message(KString("snapshot on exit not made: ") + why, ourOptions.myQuiet ? nullptr : stderr);
    }
    return;
  }
  const jlong status = ourStatus;
  ourVMDeathCalled = true;
  // The agent threads end here, before the exit snapshot: any round of work
  // they began from now on would be native code that the VM's exit waits
  // for. This handler holds no lock they take, so entering their monitors
  // cannot deadlock.
  stopAgentThreads(ourJVMTI, {ourJVMTISamplerLock, ourJVMTIOOMEDetectorLock});
  OwnStackReader::logCounts();

  const jlong kind = exitSnapshotKind(status);
  if (kind < 0) {
    sayWhenTheExitWritesNoSnapshot();
    return;
  }
  // The pass wrote *core before it said it had finished, and awaitStartUp
  // saw that under the same mutex.
  jmethodID method = jni->GetStaticMethodID(*core, "captureSnapshotOnExit", "(J)V");
  if (method != nullptr) {
    jni->CallStaticVoidMethod(*core, method, kind);
  }
  sayExitSnapshotNotMade(jni);
}

