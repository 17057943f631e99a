#ifndef CVP_ENGINES_KFRAMESTORAGE_H
#define CVP_ENGINES_KFRAMESTORAGE_H

// KFrameStorage: the one call tree of the process, shared by all threads.
//
// A node (frame) is a row of the database's "frame" table: a method called
// from a parent frame. Frame 0 is the root, the empty stack; the path from
// the root to a frame spells a stack, outermost method first. Children form a
// singly linked list in creation order (firstChild, nextSibling); each method
// occurs at most once among the children of one parent. Frames are never
// deleted or relinked, so a frame number stays valid for the process.
//
// Locking: no lock of its own; every caller holds ourLock, which also guards
// the single process-wide buffer that fillCurrentFrameJVMTI captures into.
// Hot path: resolving a stack whose methods and path are known allocates
// nothing (static frame buffer, method-id cache, read-only child walks).

#include <jni.h>
#include <jvmti.h>

#include "foundation/KMap.h"
#include "foundation/KVector.h"

struct FrameRecord;

// One named local variable of a method, for the heap snapshot.
struct StackLocal {
  StackLocal(int slot, const char* name);

  int mySlot;
  int myNameSid;  // string id, interned with creation
};

class KFrameStorage {
 public:
  // Frames that one stack capture takes; a deeper stack is cut at its
  // outermost end, so its innermost kMaxStackDepth frames hang under the root.
  static constexpr int kMaxStackDepth = 1024;

  KFrameStorage();

  // The child of parent for the method index, created (and appended to the
  // child list) when missing.
  int getChild(int parent, int method);

  // One field of the frame's row; -1 (no frame) reads as an empty row, so
  // getParent(0) is -1 and getParent(-1) is -1 again.
  int getParent(int frame) const;
  int getMethodIndex(int frame) const;
  int getFirstChild(int frame) const;
  int getNextSibling(int frame) const;

  // The frame of the current thread's Java stack (0 for an empty stack);
  // agent callback and native-wrapper frames are left out. With
  // filteredCallStack (the thread's myFilteredStack) the stack and frame
  // are those that CPU tracing would have built had it seen every entry.
  // Captures into one process-wide buffer, guarded by ourLock (taken here
  // too, in case a caller does not hold it).
  int fillCurrentFrameJVMTI(JNIEnv* jni, KVector<bool>* filteredCallStack);

  // The translation behind fillCurrentFrameJVMTI, for a stack already
  // captured: frames innermost first, as JVMTI lists them.
  int getFrameOfStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count, KVector<bool>* filteredCallStack);

  // The frame of one thread's stack as GetAllStackTraces reports it; no
  // frame is left out. With locals, each method of the stack gets its list of
  // named local variables (replacing an earlier list).
  int fillCurrentFrameJVMTIFromStackInfo(JNIEnv* jni, const jvmtiStackInfo& stackInfo,
                                         KMap<jmethodID, KVector<StackLocal*>*>* locals);

  // The frame of the pseudo method "<Objects allocated during JVM startup>"
  // under the root, created once.
  int getStartupFrame();

 private:
  int createFrame(int parent, int method);

  int myStartupFrame;
};

// The frame's row, its storage created when missing; null for a negative id.
FrameRecord* getFrameRecord(int frame);

extern KFrameStorage& ourFrameStorage;

#endif
