#ifndef CVP_ENGINES_EXCEPTIONS_H
#define CVP_ENGINES_EXCEPTIONS_H

// Exception telemetry: every exception thrown while the telemetry bit is on
// is counted in one "exception" row per (thread TRN, call-tree frame of the
// throw, frame of the catch, class name). An exception whose catch is
// expected waits per thread for its ExceptionCatch event, which supplies
// the catch frame; one without a catch is counted at once with catch frame
// 0. A caught exception that is thrown again is counted once, under the
// frame where it was first thrown and the frame of its last catch.
//
// The exception objects carry, in the tag space ourJVMTI7, the TRN of the
// thread that counted them and a serial number of the row's frames and
// class. Serials are never reused: a rethrow finds the row through them,
// also after the row was merged into the oldest dead threads' row (whose
// old index may meanwhile name another row) or was cleared (the rethrow
// then counts afresh).
//
// Most catches need no stack read at all: the catch frame is told from the
// throw's stack where the VM's word on the catching method makes it
// certain (Exceptions.cpp, catchFrameOfThrow).
//
// The stack of the event's thread is read before ourLock is taken
// (readStack): a thread reads its own stack, which stays as it is while the
// thread is in the event, so the read needs no lock, and it is the
// handlers' longest step, which under the lock would hold up every thread
// that throws at the same time. The read is resolved to the call tree along
// the thread's own last path (ResolvedPath, KFrameStorage.h): the outer part
// it shares with the thread's last stack is found before the lock, by
// comparing method ids, and only the rest is looked up under it. Every
// throw reads its whole stack: JVMTI names a frame only by its method and
// its place from the top, so nothing short of the walk tells that the
// frames below a throw are still those of the last one.
//
// Locking: every operation but readStack runs under ourLock, held by the
// caller (the exception event handlers, the agent's thread end, the Core
// native). JVMTI failures on these paths (a VM shutting down) skip the
// event.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>

#include "foundation/JVMTIHelpers.h"

class ThreadInfo;

class Exceptions {
 public:
  // The calling thread's stack at an exception event, read without a lock.
  struct EventStack {
    jvmtiError error = JVMTI_ERROR_NONE;
    const jvmtiFrameInfo* frames = nullptr;
    jint count = 0;
  };
  // Reads the stack of the event's thread (info, which may be null: then
  // nothing is read) at the Exception or ExceptionCatch event of method,
  // into a buffer of the calling OS thread valid until its next read. No
  // lock.
  static EventStack readStack(JNIEnv* jni, const ThreadInfo* info, jmethodID method);

  // One exception event's work for the telemetry. What needs no lock comes
  // before ourLock is taken (prepare: the thread's own stack, which stays as
  // it is while the thread is in the event; the class the exception's class
  // tag names; the weak reference a throw keeps) and after it is let go
  // (the destructor deletes the references no longer needed);
  // handleException and handleExceptionCatch run under ourLock. Declare it
  // before the LockHolder, so that it outlives the lock. info: the event's
  // thread, may be null (nothing is recorded).
  class Event {
   public:
    Event(JNIEnv* jni, ThreadInfo* info);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The Exception event of method; catchMethod is the event's (null: no
    // catch expected). No lock.
    void prepareThrow(jmethodID method, jobject exception, jmethodID catchMethod);
    // The ExceptionCatch event of method. No lock.
    void prepareCatch(jmethodID method, jobject exception);
    // Under ourLock; an event not prepared (telemetry switched on
    // meanwhile) is prepared here first.
    void handleException(jmethodID method, jobject exception, jmethodID catchMethod);
    void handleExceptionCatch(jmethodID method, jobject exception);

   private:
    JNIEnv* myJNI;
    ThreadInfo* myInfo;
    bool myPrepared = false;
    bool myStackRead = false;
    EventStack myStack;
    // A throw's: where in its stack the catching frame stands (-1: not
    // told), and how many of its outer frames were the thread's path's
    // when the path's changes() were myKnownChanges.
    int myCatchAt = -1;
    int myKnownDepth = 0;
    uint32_t myKnownChanges = 0;
    int myClassEntry = 0;
    uint32_t myClassGeneration = 0;
    // A throw's reference to its exception, made before the lock for the
    // pending entry; and a reference the event no longer needs.
    jweak myThrown = nullptr;
    jweak myDone = nullptr;
    // A virtual thread's name, read before the lock at its first exception
    // (ThreadInfo::waitsForName), for its row.
    KJVMTIMemory<char> myRowName;
  };

  // The exception events, or the modes that read them, may have been
  // switched: a catch after that is told by its own stack, whatever its
  // throw knew (the handlers may have missed what the exception did
  // meanwhile). Caller holds ourLock.
  static void eventsSwitched();
  // The thread of trn ended (the agent's thread end handler, under ourLock):
  // a throw still waiting for its catch goes. Its rows fold with the
  // thread's other rows (ExceptionIndex, from ThreadInfo).
  static void threadEnded(int trn);
  static void clearExceptions();

  // The (frames, class) combinations numbered for rethrows since the last
  // clear; for tests.
  static int getShapeCount();
};

#endif
