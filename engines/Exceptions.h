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
// that throws at the same time.
//
// Locking: every operation but readStack runs under ourLock, held by the
// caller (the exception event handlers, ThreadInfo's merge, the Core
// native). JVMTI failures on these paths (a VM shutting down) skip the
// event.

#include <jni.h>
#include <jvmti.h>

#include "foundation/KMapHooks.h"
#include "foundation/KSet.h"

class ThreadInfo;

struct ExceptionKey {
  int trn = 0;
  int throwFrame = 0;
  int catchFrame = 0;
  int classSid = 0;
};

inline int kmap_hashCode(const ExceptionKey& key) {
  return static_cast<int>(((static_cast<uint32_t>(key.trn) * 29u + static_cast<uint32_t>(key.throwFrame)) * 29u +
                           static_cast<uint32_t>(key.catchFrame)) *
                              29u +
                          static_cast<uint32_t>(key.classSid));
}
inline bool kmap_equal(const ExceptionKey& a, const ExceptionKey& b) {
  return a.trn == b.trn && a.throwFrame == b.throwFrame && a.catchFrame == b.catchFrame && a.classSid == b.classSid;
}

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

  // The Exception event: catchMethod is the event's (null: no catch
  // expected), stack readStack's of this event.
  static void handleException(JNIEnv* jni, ThreadInfo* info, jobject exception, jmethodID catchMethod,
                              const EventStack& stack);
  // Whether the last throw on the calling OS thread left the frame of its
  // catch known, so that the catch need not read its stack: a hint for the
  // ExceptionCatch handler, which then passes no stack. No lock.
  static bool catchFrameKnown();
  // The ExceptionCatch event of method; stack: readStack's of this event,
  // or null when none was read (then read here if needed).
  static void handleExceptionCatch(JNIEnv* jni, ThreadInfo* info, jmethodID method, jobject exception,
                                   const EventStack* stack);
  // The exception events, or the modes that read them, may have been
  // switched: a catch after that is told by its own stack, whatever its
  // throw knew (the handlers may have missed what the exception did
  // meanwhile). Caller holds ourLock.
  static void eventsSwitched();
  // The rows of the ended threads move to the oldest dead threads' TRN.
  static void mergeExceptionUsage(KSet<int>* trnToCleanup);
  static void clearExceptions();

  // The (frames, class) combinations numbered for rethrows since the last
  // clear; for tests.
  static int getShapeCount();
};

#endif
