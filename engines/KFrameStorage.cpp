#include "engines/KFrameStorage.h"

#include "database/DB.h"
#include "database/StringPool.h"
#include "engines/KMethod.h"
#include "engines/OwnStackReader.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"

namespace {

KImmortal<KFrameStorage> ourFrameStorageCell;

// Filled by fillCurrentFrameJVMTI under ourLock; valid during one call.
jvmtiFrameInfo ourFrames[KFrameStorage::kMaxStackDepth];

// Failed captures come in bursts (one per event of a dying thread); the log
// tells of the first few only. Guarded by ourLock.
constexpr int kLoggedUnreadStacks = 20;
int ourUnreadStackCount = 0;

constexpr int kRootFrame = 0;
constexpr int kNoFrame = -1;

int currentStamp() {
  return ourDB->myCurrentStamp;
}

int methodFlags(int methodIndex) {
  return ourDB->methodTable->getRecord(methodIndex)->flags;
}

}  // namespace

KFrameStorage& ourFrameStorage = ourFrameStorageCell.myValue;

StackLocal::StackLocal(int slot, const char* name, jlocation start, jint length)
    : mySlot(slot), myNameSid(ourDB->stringPool->getDBIndex(name, true)), myStart(start), myLength(length) {
}

FrameRecord* getFrameRecord(int frame) {
  return ourDB->frameTable->getRecord(frame);
}

FrameChildRows::Key FrameChildRows::keyOf(int frame) {
  const FrameRecord* record = getFrameRecord(frame);
  return Key{record->parent, record->method};
}

KFrameStorage::KFrameStorage()
    : myPseudoFrames{},
      myPseudoMethods{},
      myChildIndex(64),
      myLastChild(16),
      myLastPath(kMaxStackDepth) {
  static_assert(kMaxStackDepth <= OwnStackReader::kMaxFrames, "the fast reader serves every capture");
}

int KFrameStorage::createFrame(int parent, int method) {
  KASSERT_OUR_LOCK_HELD();
  int frame = ourDB->frameTable->getIndexPool().nextIndex();
  KASSERT(frame >= 0);
  FrameRecord* record = getFrameRecord(frame);
  record->parent = parent;
  record->method = method;
  record->stamp = currentStamp();
  getFrameRecord(parent)->stamp = currentStamp();
  return frame;
}

void KFrameStorage::indexChildren(int parent, int lastChild) {
  for (int child = getFrameRecord(parent)->firstChild; child != kNoFrame;
       child = getFrameRecord(child)->nextSibling) {
    myChildIndex.put(FrameChildRows::Key{parent, getFrameRecord(child)->method}, child);
  }
  myLastChild.put(parent, lastChild);
}

int KFrameStorage::getChild(int parent, int method) {
  KASSERT_OUR_LOCK_HELD();
  FrameRecord* parentRecord = getFrameRecord(parent);
  KASSERT(parentRecord != nullptr);
  int child = parentRecord->firstChild;
  if (child == kNoFrame) {
    int frame = createFrame(parent, method);
    // createFrame may have grown the table's chunk array, but rows live in
    // chunks that never move, so parentRecord is still valid.
    parentRecord->firstChild = frame;
    parentRecord->stamp = currentStamp();
    return frame;
  }
  // A wide parent: the index answers, and the tail is known.
  int* lastChild = myLastChild.getPtr(parent);
  if (lastChild != nullptr) {
    const FrameChildRows::Key key{parent, method};
    const int known = myChildIndex.get(key);
    if (known != 0) {
      return known;  // frame 0, the root, is nobody's child
    }
    FrameRecord* lastRecord = getFrameRecord(*lastChild);
    int frame = createFrame(parent, method);
    lastRecord->nextSibling = frame;
    lastRecord->stamp = currentStamp();
    *lastChild = frame;
    myChildIndex.put(key, frame);
    return frame;
  }
  int width = 1;
  while (true) {
    FrameRecord* childRecord = getFrameRecord(child);
    if (childRecord->method == method) {
      return child;
    }
    if (childRecord->nextSibling == kNoFrame) {
      int frame = createFrame(parent, method);
      childRecord->nextSibling = frame;
      childRecord->stamp = currentStamp();
      if (width + 1 > kIndexedWidth) {
        indexChildren(parent, frame);
      }
      return frame;
    }
    child = childRecord->nextSibling;
    width++;
  }
}

namespace {

// The row of a frame for reading. Walks up the tree stop at the root's
// parent, -1; asking about it (or any other id the table cannot hold) reads
// as a row that was never written instead of failing.
const FrameRecord& frameForReading(int frame) {
  static const FrameRecord theNoFrame;
  // A lookup that never creates: reading must not grow the table, and -1
  // is not an id the table can hold.
  const FrameRecord* record = ourDB->frameTable->findRecord(frame);
  return record != nullptr ? *record : theNoFrame;
}

}  // namespace

int KFrameStorage::getParent(int frame) const {
  return frameForReading(frame).parent;
}

int KFrameStorage::getMethodIndex(int frame) const {
  return frameForReading(frame).method;
}

int KFrameStorage::getFirstChild(int frame) const {
  return frameForReading(frame).firstChild;
}

int KFrameStorage::getNextSibling(int frame) const {
  return frameForReading(frame).nextSibling;
}

int KFrameStorage::getMethodFlags(int frame) const {
  return ourDB->methodTable->getRecord(getMethodIndex(frame))->flags;
}

namespace {

int pseudoMethod(PseudoFrame which) { return KMethod::getByName(pseudoFrameInfo(which).name, "()V", ""); }

}  // namespace

int KFrameStorage::getPseudoFrame(PseudoFrame which) {
  const int i = static_cast<int>(which);
  KASSERT(kPseudoFrames[i].underRoot);
  if (myPseudoFrames[i] == 0) {
    myPseudoFrames[i] = getChild(kRootFrame, pseudoMethod(which));
  }
  return myPseudoFrames[i];
}

int KFrameStorage::getPseudoFrameBelow(PseudoFrame which, int parent) {
  const int i = static_cast<int>(which);
  KASSERT(!kPseudoFrames[i].underRoot);
  if (myPseudoMethods[i] == 0) {
    myPseudoMethods[i] = pseudoMethod(which);
  }
  return getChild(parent, myPseudoMethods[i]);
}

int KFrameStorage::fillCurrentFrameJVMTI(JNIEnv* jni, KVector<bool>* filteredCallStack, bool platformThread) {
  // Every caller already holds ourLock; taking it again (it is recursive)
  // costs a counter increment and makes sure that no caller can ever share
  // the one capture buffer with another thread.
  LockHolder holder(&ourLock, LOCK_PLACE);
  jint count = 0;
  jvmtiError error = OwnStackReader::read(jni, platformThread, ourFrames, kMaxStackDepth, &count);
  return getFrameOfRead(jni, error, ourFrames, count, filteredCallStack);
}

int KFrameStorage::getFrameOfRead(JNIEnv* jni, jvmtiError error, const jvmtiFrameInfo* frames, int count,
                                  KVector<bool>* filteredCallStack) {
  KASSERT_OUR_LOCK_HELD();
  if (filteredCallStack != nullptr) {
    filteredCallStack->clear();
  }
  if (error != JVMTI_ERROR_NONE) {
    // The thread's stack cannot be read now (a thread that is exiting, a VM
    // that is shutting down): book at the root instead of stopping the VM.
    if (++ourUnreadStackCount <= kLoggedUnreadStacks) {
      Logger::message(KString("Cannot read the stack of the current thread (JVMTI error ") +
                          KString((long)error) + "); using the root frame",
                      nullptr);
    }
    return kRootFrame;
  }
  // JVMTI never reports more than asked for; the bound guards the buffer.
  if (count > kMaxStackDepth) {
    count = kMaxStackDepth;
  } else if (count < 0) {
    count = 0;
  }

  return getFrameOfStack(jni, frames, count, filteredCallStack);
}

ResolvedPath::ResolvedPath(int capacity)
    : myIds(new jmethodID[capacity]), myFrames(new int[capacity]), myCount(0), myCapacity(capacity), myChanges(0) {
}

ResolvedPath::~ResolvedPath() {
  delete[] myIds;
  delete[] myFrames;
}

int ResolvedPath::sharedDepth(const jvmtiFrameInfo* frames, int count) const {
  int depth = 0;
  for (int i = count - 1; i >= 0 && depth < myCount && frames[i].method == myIds[depth]; i--) {
    depth++;
  }
  return depth;
}

bool ResolvedPath::remember(int depth, jmethodID id, int frame) {
  if (depth >= myCapacity) {
    if (myCapacity >= KFrameStorage::kMaxStackDepth) {
      return false;
    }
    // Grown once per doubling of the deepest stack the owner met.
    const int capacity = myCapacity * 2 < KFrameStorage::kMaxStackDepth ? myCapacity * 2 : KFrameStorage::kMaxStackDepth;
    jmethodID* ids = new jmethodID[capacity];
    int* frames = new int[capacity];
    // The frames below depth hold, whether remembered before this stack or
    // for it (myCount is set once the whole stack is resolved).
    for (int i = 0; i < depth; i++) {
      ids[i] = myIds[i];
      frames[i] = myFrames[i];
    }
    delete[] myIds;
    delete[] myFrames;
    myIds = ids;
    myFrames = frames;
    myCapacity = capacity;
  }
  myIds[depth] = id;
  myFrames[depth] = frame;
  return true;
}

int KFrameStorage::getFrameOfStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count,
                                   KVector<bool>* filteredCallStack, bool* op_named) {
  if (filteredCallStack != nullptr) {
    return getFrameOfTracedStack(jni, frames, count, filteredCallStack);
  }
  const int frame = resolveStack(jni, frames, count, &myLastPath);
  if (op_named != nullptr) {
    *op_named = myLastPath.myCount == count;
  }
  return frame;
}

int KFrameStorage::resolveStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count, ResolvedPath* path,
                                int knownDepth, uint32_t knownChanges) {
  // JVMTI lists the innermost frame first; the tree is walked from the root.
  // The outer part shared with the path is taken from it; each frame after
  // that is resolved and remembered in its place.
  int depth = knownChanges == path->myChanges ? knownDepth : 0;
  KASSERT(depth <= path->myCount && depth <= count);
  path->myChanges++;
  int i = count - 1 - depth;
  while (i >= 0 && depth < path->myCount && frames[i].method == path->myIds[depth]) {
    i--;
    depth++;
  }
  int frame = path->frameAt(depth);
  bool remember = true;
  for (; i >= 0; i--) {
    int method = getMethodByID(jni, frames[i].method);
    if (method == 0) {
      // A method JVMTI could not name (logged by the registry). It may be
      // named next time, and resolve differently: nothing from here on is
      // remembered.
      remember = false;
      continue;
    }
    if ((methodFlags(method) & kMethodAgentCallback) == 0) {
      frame = getChild(frame, method);
    }
    if (remember && path->remember(depth, frames[i].method, frame)) {
      depth++;
    } else {
      remember = false;
    }
  }
  path->myCount = depth;
  return frame;
}

int KFrameStorage::getFrameOfTracedStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count,
                                         KVector<bool>* filteredCallStack) {
  filteredCallStack->clear();
  int frame = kRootFrame;
  bool lastKeptWasFiltered = false;
  for (int i = count - 1; i >= 0; i--) {
    int method = getMethodByID(jni, frames[i].method);
    if (method == 0) {
      continue;  // a method JVMTI could not name (logged by the registry)
    }
    int flags = methodFlags(method);
    if ((flags & kMethodAgentCallback) != 0 || (flags & kMethodTracingInstrumented) == 0) {
      continue;
    }
    bool filtered = (flags & kMethodFiltered) != 0;
    filteredCallStack->add(filtered);
    // Of a run of directly nested filtered calls, tracing keeps only the
    // outermost in the tree; the others stay on the stack only.
    if (filtered && lastKeptWasFiltered) {
      continue;
    }
    lastKeptWasFiltered = filtered;
    frame = getChild(frame, method);
  }
  return frame;
}

namespace {

// Replaces the method's list of named locals in the map, when JVMTI has a
// local-variable table for it (not for native methods or classes compiled
// without debug information).
void collectLocals(jmethodID methodID, KMap<jmethodID, KVector<StackLocal*>*>* locals) {
  jint entryCount = 0;
  KJVMTIMemory<jvmtiLocalVariableEntry> table;
  if (ourJVMTI->GetLocalVariableTable(methodID, &entryCount, table.receive()) != JVMTI_ERROR_NONE) {
    return;
  }
  if (entryCount <= 0) {
    return;
  }
  auto* list = new KVector<StackLocal*>(entryCount);
  for (int i = 0; i < entryCount; i++) {
    const jvmtiLocalVariableEntry& entry = table.get()[i];
    KJVMTIMemory<char> name(entry.name);
    KJVMTIMemory<char> signature(entry.signature);
    KJVMTIMemory<char> genericSignature(entry.generic_signature);
    if (name.get() != nullptr) {
      list->add(new StackLocal(entry.slot, name.get(), entry.start_location, entry.length));
    }
  }
  KVector<StackLocal*>* previous = locals->get(methodID);
  if (previous != nullptr) {
    previous->deleteContent();
    delete previous;
  }
  locals->put(methodID, list);
}

}  // namespace

int KFrameStorage::fillCurrentFrameJVMTIFromStackInfo(JNIEnv* jni, const jvmtiStackInfo& stackInfo,
                                                      KMap<jmethodID, KVector<StackLocal*>*>* locals) {
  int frame = kRootFrame;
  for (int i = stackInfo.frame_count - 1; i >= 0; i--) {
    jmethodID methodID = stackInfo.frame_buffer[i].method;
    int method = getMethodByID(jni, methodID);
    if (method == 0) {
      continue;  // a method JVMTI could not name (logged by the registry)
    }
    if (locals != nullptr) {
      collectLocals(methodID, locals);
    }
    frame = getChild(frame, method);
  }
  return frame;
}
