#include "engines/Exceptions.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/ExceptionIndex.h"
#include "engines/ClassNameTags.h"
#include "engines/KFrameStorage.h"
#include "engines/OwnStackReader.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KMap.h"
#include "foundation/KVector.h"

namespace {

constexpr int kMapCapacity = 1024;

// A thrown exception waiting for its catch: the class by its name entry,
// not its string id, which the pool could free before the catch. When the
// catch frame could be told from the throw's stack (see catchFrameOfThrow),
// also that frame, the method the VM said would catch, the exception (a
// weak reference: the catch must be this exception's) and the events'
// epoch at the throw.
struct PendingException {
  int classEntry = 0;
  int throwFrame = 0;
  int catchFrame = -1;
  jmethodID catchMethod = nullptr;
  jweak thrown = nullptr;
  uint64_t epoch = 0;
};

// A row's key without its thread: what an exception object's tag names,
// together with the TRN of the thread that counted it.
struct RowShape {
  int throwFrame = 0;
  int catchFrame = 0;
  int classSid = 0;
};

// The map hooks, found next to the type by argument-dependent lookup.
int kmap_hashCode(const RowShape& shape) {
  return static_cast<int>((static_cast<uint32_t>(shape.throwFrame) * 29u + static_cast<uint32_t>(shape.catchFrame)) *
                              29u +
                          static_cast<uint32_t>(shape.classSid));
}
bool kmap_equal(const RowShape& a, const RowShape& b) {
  return a.throwFrame == b.throwFrame && a.catchFrame == b.catchFrame && a.classSid == b.classSid;
}

KImmortal<KMap<int, PendingException>> ourTRN2PendingCell(kMapCapacity);
// Shape serials, the low half of the tags of counted exceptions; the high
// half is the counting thread's TRN. A shape is numbered once, whatever
// thread counts it and however often rows are merged, so these maps grow
// with the program's throw and catch sites, not with its threads.
KImmortal<KMap<RowShape, int>> ourShape2SerialCell(kMapCapacity);
KImmortal<KMap<int, RowShape>> ourSerial2ShapeCell(kMapCapacity);
KImmortal<ClassNameTags> ourClassNamesCell(&ourJVMTI7);

KMap<int, PendingException>& ourTRN2Pending = ourTRN2PendingCell.myValue;
KMap<RowShape, int>& ourShape2Serial = ourShape2SerialCell.myValue;
KMap<int, RowShape>& ourSerial2Shape = ourSerial2ShapeCell.myValue;
ClassNameTags& ourClassNames = ourClassNamesCell.myValue;

int ourNextSerial = 1;

// Counts the switches of the exception events (Exceptions::eventsSwitched).
uint64_t ourEventsEpoch = 0;

// Weak references of pending exceptions dropped where no JNI environment
// was at hand (the pendings of ended threads, a clear): deleted by the next
// handler.
KImmortal<KVector<jweak>> ourUnusedWeaksCell(16);
KVector<jweak>& ourUnusedWeaks = ourUnusedWeaksCell.myValue;

// Whether the last throw on this OS thread left its catch frame known: the
// catch then reads no stack before the lock. A hint only (the pending entry
// decides, under ourLock); a virtual thread cannot leave its carrier between
// its throw and its catch.
thread_local bool tCatchFrameKnown = false;

constexpr int kTRNShift = 32;

bool isLivePhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  return ourJVMTI->GetPhase(&phase) == JVMTI_ERROR_NONE && phase == JVMTI_PHASE_LIVE;
}

// The call-tree path of the last stack this OS thread resolved for an
// exception (ResolvedPath). A thread throws mostly from the same few
// places: the outer part of its stack, however deep, is then resolved by
// comparing method ids, mostly before ourLock is taken, and its own path
// is not undone by other threads' stacks between its events. A virtual
// thread uses its carrier's: what a path remembers is true of any thread.
constexpr int kFirstPathCapacity = 64;
static_assert(OwnStackReader::kMaxFrames <= KFrameStorage::kMaxStackDepth,
              "a stack read at an event is resolved whole, as getFrameOfRead would");
thread_local ResolvedPath tPath(kFirstPathCapacity);

// The frame of a stack read at an event, along the thread's path, which
// then holds it; knownDepth outer frames were found the path's when its
// changes() were knownChanges. The root, logged, for a failed read.
int frameOf(JNIEnv* jni, const Exceptions::EventStack& stack, int knownDepth = 0, uint32_t knownChanges = 0) {
  if (stack.error != JVMTI_ERROR_NONE) {
    return ourFrameStorage.getFrameOfRead(jni, stack.error, nullptr, 0, nullptr);
  }
  return ourFrameStorage.resolveStack(jni, stack.frames, stack.count, &tPath, knownDepth, knownChanges);
}

void dropWeak(JNIEnv* jni, jweak thrown) {
  if (thrown != nullptr) {
    jni->DeleteWeakGlobalRef(thrown);
  }
}

void deleteUnusedWeaks(JNIEnv* jni) {
  for (int i = 0; i < ourUnusedWeaks.size(); i++) {
    jni->DeleteWeakGlobalRef(ourUnusedWeaks.get(i));
  }
  ourUnusedWeaks.clear();
}

// Where in the throw's stack (innermost first) the catching method stands,
// when that tells the catch's frame: the VM names the method that will catch
// (catchMethod), and a method on the stack once is the catching frame. -1
// when it cannot be told: the read failed, no catch is expected, the method
// is on the stack twice (a recursion: which call catches is not known) or
// not at all, or the read filled the buffer: the stack may go on below the
// cut, and a second call of the method there may be the one that catches.
int catchingFrameIndex(const Exceptions::EventStack& stack, jmethodID catchMethod) {
  if (stack.error != JVMTI_ERROR_NONE || catchMethod == nullptr || stack.count >= KFrameStorage::kMaxStackDepth) {
    return -1;
  }
  int at = -1;
  for (int i = 0; i < stack.count; i++) {
    if (stack.frames[i].method == catchMethod) {
      if (at >= 0) {
        return -1;
      }
      at = i;
    }
  }
  return at;
}

// The frame the catch of this throw will have, from the throw's own stack
// (the catching frame at index at, from catchingFrameIndex), right after
// that stack was resolved along the thread's path; -1 when it cannot be
// told. The exception unwinds the frames above the one that catches it and
// leaves that frame and those below it as they were, so the stack at the
// catch is the throw's from the catching frame down, and it resolves to the
// frame the catch's own read would give: the path's frame of the throw's
// outer count - at frames. A method is a row by its class, name and
// signature, which a redefinition of its class in between leaves as they
// were, and frames never move. A part with a method JVMTI could not name is
// not told (the path does not remember it): that method might be named by
// the time of the catch.
int catchFrameOfThrow(const Exceptions::EventStack& stack, int at) {
  return at < 0 ? -1 : tPath.frameAt(stack.count - at);
}

jlong tagOf(int trn, const RowShape& shape) {
  int serial;
  const int* known = ourShape2Serial.getPtr(shape);
  if (known != nullptr) {
    serial = *known;
  } else {
    serial = ourNextSerial++;
    ourShape2Serial.put(shape, serial);
    ourSerial2Shape.put(serial, shape);
  }
  return static_cast<jlong>((static_cast<uint64_t>(static_cast<uint32_t>(trn)) << kTRNShift) |
                            static_cast<uint32_t>(serial));
}

// The row that counted an exception carrying tag: the counting thread's
// row of that shape, or, once the thread's rows were merged, the oldest
// dead threads' row of it; -1 when neither exists (the rows were cleared).
int countedRowOf(jlong tag) {
  const RowShape* shape = ourSerial2Shape.getPtr(static_cast<int>(tag & 0xffffffffLL));
  if (shape == nullptr) {
    return -1;
  }
  ExceptionKey key;
  key.trn = static_cast<int>(static_cast<uint64_t>(tag) >> kTRNShift);
  key.throwFrame = shape->throwFrame;
  key.catchFrame = shape->catchFrame;
  key.classSid = shape->classSid;
  const int* own = ourDB->exceptionIndex->find(key);
  if (own != nullptr) {
    return *own;
  }
  key.trn = ourOldestDeadThreads->myTRN;
  const int* merged = ourDB->exceptionIndex->find(key);
  return merged != nullptr ? *merged : -1;
}

void recordException(ThreadInfo* info, int throwFrame, int catchFrame, int classEntry, jobject exception) {
  const int stamp = ourDB->myCurrentStamp;
  jlong tag = 0;
  if (exception != nullptr && ourJVMTI7->GetTag(exception, &tag) != JVMTI_ERROR_NONE) {
    return;
  }
  const int earlierIndex = tag != 0 ? countedRowOf(tag) : -1;
  if (earlierIndex >= 0) {
    // Counted before: the count moves to the row of this catch, and the
    // exception keeps the frame where it was first thrown.
    ExceptionRecord* earlier = ourDB->exceptionTable->getRecord(earlierIndex);
    if (earlier->count > 0) earlier->count--;
    earlier->stamp = stamp;
    throwFrame = earlier->throwFrame;
  }
  ExceptionKey key;
  key.trn = info->myTRN;
  key.throwFrame = throwFrame;
  key.catchFrame = catchFrame;
  key.classSid = ourClassNames.stringID(classEntry);
  const int index = ourDB->exceptionIndex->getIndex(key);
  if (index < 0) {
    return;
  }
  if (exception != nullptr) {
    RowShape shape;
    shape.throwFrame = key.throwFrame;
    shape.catchFrame = key.catchFrame;
    shape.classSid = key.classSid;
    (void)ourJVMTI7->SetTag(exception, tagOf(key.trn, shape));
  }
  ExceptionRecord* record = ourDB->exceptionTable->getRecord(index);
  record->count++;
  record->stamp = stamp;
}

}  // namespace

Exceptions::EventStack Exceptions::readStack(JNIEnv* jni, const ThreadInfo* info, jmethodID method) {
  EventStack stack;
  if (info != nullptr) {
    stack.error = OwnStackReader::readAtEvent(jni, method, info->myVirtual, &stack.frames, &stack.count);
  }
  return stack;
}

Exceptions::Event::Event(JNIEnv* jni, ThreadInfo* info) : myJNI(jni), myInfo(info) {
}

Exceptions::Event::~Event() {
  dropWeak(myJNI, myThrown);
  dropWeak(myJNI, myDone);
}

void Exceptions::Event::prepareThrow(jmethodID method, jobject exception, jmethodID catchMethod) {
  myPrepared = true;
  tCatchFrameKnown = false;
  if (myInfo == nullptr) {
    return;
  }
  myStack = readStack(myJNI, myInfo, method);
  myStackRead = true;
  if (myInfo->waitsForName()) {
    myRowName.adopt(ThreadInfo::readName(myJNI, nullptr));
  }
  myCatchAt = catchingFrameIndex(myStack, catchMethod);
  if (myStack.error == JVMTI_ERROR_NONE) {
    myKnownChanges = tPath.changes();
    myKnownDepth = tPath.sharedDepth(myStack.frames, myStack.count);
  }
  myClassEntry = ourClassNames.lookUp(myJNI, exception, &myClassGeneration);
  // The reference the catch will need, made now when the throw's stack
  // tells the catching frame (catchFrameOfThrow decides under the lock).
  if (exception != nullptr && myCatchAt >= 0) {
    myThrown = myJNI->NewWeakGlobalRef(exception);
    if (myThrown == nullptr) {
      myJNI->ExceptionClear();  // out of memory: the catch reads its stack
    }
  }
}

void Exceptions::Event::prepareCatch(jmethodID method, jobject /*exception*/) {
  myPrepared = true;
  // A catch whose throw left its frame known reads no stack; should it
  // turn out not to be that throw's, it reads its stack under the lock.
  if (myInfo != nullptr && !tCatchFrameKnown) {
    myStack = readStack(myJNI, myInfo, method);
    myStackRead = true;
  }
}

void Exceptions::Event::handleException(jmethodID method, jobject exception, jmethodID catchMethod) {
  if (!myPrepared) {
    prepareThrow(method, exception, catchMethod);
  }
  tCatchFrameKnown = false;
  // A virtual thread gets its rows with its first exception.
  if (myInfo == nullptr || !isLivePhase() || !myInfo->ensureRows(myRowName.get())) {
    return;
  }
  deleteUnusedWeaks(myJNI);
  const int throwFrame = frameOf(myJNI, myStack, myKnownDepth, myKnownChanges);
  const int catchFrame = myThrown != nullptr ? catchFrameOfThrow(myStack, myCatchAt) : -1;
  const int classEntry = ourClassNames.confirm(myJNI, exception, myClassEntry, myClassGeneration);
  if (throwFrame < 0 || classEntry == 0) {
    return;
  }
  if (catchMethod == nullptr) {
    recordException(myInfo, throwFrame, 0, classEntry, exception);
    return;
  }
  PendingException* earlier = ourTRN2Pending.getPtr(myInfo->myTRN);
  if (earlier != nullptr) {
    myDone = earlier->thrown;  // its catch never came
  }
  PendingException pending;
  pending.classEntry = classEntry;
  pending.throwFrame = throwFrame;
  if (catchFrame >= 0) {
    pending.catchFrame = catchFrame;
    pending.catchMethod = catchMethod;
    pending.thrown = myThrown;
    pending.epoch = ourEventsEpoch;
    myThrown = nullptr;  // the pending entry's now
    tCatchFrameKnown = true;
  }
  ourTRN2Pending.put(myInfo->myTRN, pending);
}

void Exceptions::Event::handleExceptionCatch(jmethodID method, jobject exception) {
  if (!myPrepared) {
    prepareCatch(method, exception);
  }
  tCatchFrameKnown = false;
  if (myInfo == nullptr || !isLivePhase()) {
    return;
  }
  deleteUnusedWeaks(myJNI);
  PendingException* found = ourTRN2Pending.getPtr(myInfo->myTRN);
  if (found == nullptr) {
    return;
  }
  const PendingException pending = *found;
  ourTRN2Pending.remove(myInfo->myTRN);
  myDone = pending.thrown;
  // The frame told at the throw is the catch's when this catch is that
  // throw's: the same exception object, caught by the method the VM named,
  // with the events on all the while in between (a throw or catch the
  // handlers did not see could have moved the exception elsewhere). Every
  // throw while the event is on replaces the pending entry, so no other
  // throw of this thread came in between.
  int catchFrame = -1;
  if (pending.thrown != nullptr && pending.epoch == ourEventsEpoch && method == pending.catchMethod &&
      exception != nullptr && myJNI->IsSameObject(exception, pending.thrown)) {
    catchFrame = pending.catchFrame;
  }
  if (catchFrame < 0) {
    if (!myStackRead) {
      myStack = readStack(myJNI, myInfo, method);
      myStackRead = true;
    }
    catchFrame = frameOf(myJNI, myStack);
  }
  if (catchFrame < 0) {
    return;
  }
  recordException(myInfo, pending.throwFrame, catchFrame, pending.classEntry, exception);
}

void Exceptions::eventsSwitched() {
  ourEventsEpoch++;
}

void Exceptions::threadEnded(int trn) {
  // An ended thread's catch never comes; its TRN is never handed out again.
  PendingException* pending = ourTRN2Pending.getPtr(trn);
  if (pending != nullptr) {
    if (pending->thrown != nullptr) ourUnusedWeaks.add(pending->thrown);
    (void)ourTRN2Pending.remove(trn);
  }
}

int Exceptions::getShapeCount() {
  return ourSerial2Shape.size();
}

void Exceptions::clearExceptions() {
  ourDB->exceptionIndex->clear();
  for (auto pending = ourTRN2Pending.iterator(); pending.hasNext();) {
    const jweak thrown = pending.next().value->thrown;
    if (thrown != nullptr) ourUnusedWeaks.add(thrown);
  }
  ourTRN2Pending.clear();
  ourShape2Serial.clear();
  ourSerial2Shape.clear();
  // Serials go on counting: exception objects whose tags survive a failed
  // clear must not find a new row.
  ourClassNames.clear();
  ourDB->exceptionTable->clearTable();
  ourDB->tableGenerationTable->getRecord(EXCEPTION_TABLE_ID)->stamp = ourDB->myCurrentStamp;
}
