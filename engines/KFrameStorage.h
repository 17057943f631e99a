#ifndef CVP_ENGINES_KFRAMESTORAGE_H
#define CVP_ENGINES_KFRAMESTORAGE_H

// KFrameStorage: the call tree of the whole process, shared by every thread.
//
// Each node is a row of the "frame" table, naming a method and the node it
// was called from; node 0 is the root. A frame number therefore identifies a
// whole stack, which is why the per-thread tables key their rows by frame.
// Children hang in a singly linked list in the order they were first seen,
// at most one node per method under a parent. Nodes are never removed or
// moved: a frame number kept by any table stays valid for the life of the
// process.
//
// A parent can collect very many children: a loop that calls one method of
// each class an application generates, or the VM's reflective accessors, gains
// one child per class ever loaded. Walking such a list on every traced call
// or recorded allocation made each lookup cost as much as the classes so
// far. So once a parent's list grows past kIndexedWidth, its children are
// also found through an index of (parent, method) to frame, and the list's
// last child is kept to append behind; short lists, nearly all of them, are
// still walked and cost no memory beside their rows. The index keeps only
// frame numbers and reads parent and method from the rows, 5 to 11 bytes a
// child of a wide parent. The list, its order and the rows' stamps are the
// same either way.
//
// Locking: ourLock guards the tree and the one static capture buffer of
// fillCurrentFrameJVMTI (a buffer per call would allocate 1024 frames on
// every event). Resolving a stack whose methods and path already exist
// allocates nothing: the buffer is static, method ids are cached, and the
// child walks only read.

#include <jni.h>
#include <jvmti.h>

#include <cstdint>

#include "foundation/KMap.h"
#include "foundation/KRowIndex.h"
#include "foundation/KVector.h"

struct FrameRecord;

// A local variable slot and its name, kept per method so a heap snapshot
// can name the stack references it reports. A slot is reused by locals of
// different scopes: the bytecode range tells which one a frame holds.
struct StackLocal {
  StackLocal(int slot, const char* name, jlocation start = 0, jint length = 0x7fffffff);

  int mySlot;
  int myNameSid;  // string id, interned with creation
  jlocation myStart;
  jint myLength;  // the local is live from myStart to myStart + myLength, both included
};

// The child index's view of the frame rows: a child is indexed under its
// parent and method, read from its own row.
struct FrameChildRows {
  struct Key {
    int myParent;
    int myMethod;
    bool operator==(const Key& other) const { return myParent == other.myParent && myMethod == other.myMethod; }
  };
  static Key keyOf(int frame);
  // Both halves count: one method is called from many parents, and one wide
  // parent has many methods.
  static uint32_t hashOf(const Key& key) {
    return static_cast<uint32_t>(key.myParent) * 0x9E3779B1u ^ static_cast<uint32_t>(key.myMethod) * 0x85EBCA77u;
  }
};

// The pseudo frames: nodes of the call tree that name no Java method but a
// share of time or allocations the agent could place on no method of the
// application. Each is a method of the registry with no class and the
// descriptor "()V", under a name of its own; readers of snapshots know
// them by these names (tools/snapshot_reader keeps the same list), so
// every user, tests included, takes them from this table.
enum class PseudoFrame {
  // Objects allocated before the VM could say by whom (the start phase).
  kStartupAllocations,
  // CPU of a thread that ended where no sample of its could place it
  // (CPUSampler::chargeEndingThread).
  kEndedBetweenSamples,
  // Time in the agent's own JVMTI event handlers, below the stack the
  // thread was in (AgentEventWork.h).
  kAgentEventWork,
};
constexpr int kPseudoFrameCount = 3;

struct PseudoFrameInfo {
  PseudoFrame which;
  const char* name;
  // Hangs under the root (one frame for the whole process), or below the
  // stack of each thread it was met on.
  bool underRoot;
};
constexpr PseudoFrameInfo kPseudoFrames[kPseudoFrameCount] = {
    {PseudoFrame::kStartupAllocations, "<Objects allocated during JVM startup>", true},
    {PseudoFrame::kEndedBetweenSamples, "<CPU of threads ended between samples>", true},
    {PseudoFrame::kAgentEventWork, "<Profiler agent: JVMTI event handlers>", false},
};
constexpr const PseudoFrameInfo& pseudoFrameInfo(PseudoFrame which) { return kPseudoFrames[static_cast<int>(which)]; }
constexpr bool pseudoFramesInOrder() {
  for (int i = 0; i < kPseudoFrameCount; i++) {
    if (static_cast<int>(kPseudoFrames[i].which) != i) {
      return false;
    }
  }
  return true;
}
static_assert(pseudoFramesInOrder(), "kPseudoFrames is indexed by PseudoFrame");

// A stack resolved to the call tree before, outermost first: each frame's
// method id and the frame the stack resolves to up to it. Consecutive
// stacks mostly share their outer part (the next JDBC call of one method,
// the next allocation of a loop, the next exception of a thread); that part
// is then resolved by comparing ids instead of by map and tree lookups. Ids
// are never reused, frames never move and the one flag read here
// (kMethodAgentCallback) is fixed when a method is registered, so a
// remembered pair stays true, whichever thread resolved it: a path needs no
// lock to be read by its owner. Frames after a method JVMTI could not name
// are not remembered (that method may be named another time).
//
// Locking: KFrameStorage changes a path under ourLock; the path's owner (a
// thread's own, or KFrameStorage's shared one) alone reads or passes it.
class ResolvedPath {
 public:
  // Room for capacity frames at first; it grows, as deep stacks come, up to
  // KFrameStorage::kMaxStackDepth.
  explicit ResolvedPath(int capacity);
  ~ResolvedPath();
  ResolvedPath(const ResolvedPath&) = delete;
  ResolvedPath& operator=(const ResolvedPath&) = delete;

  // How many outer frames of a stack (innermost first, as JVMTI lists it)
  // are the path's remembered ones.
  int sharedDepth(const jvmtiFrameInfo* frames, int count) const;
  // Counts the resolutions along the path: a depth found shared still holds
  // while this stays the same.
  uint32_t changes() const { return myChanges; }
  // The frame of the outer depth frames of the stack resolved last (the
  // root for depth 0); -1 unless they are all remembered.
  int frameAt(int depth) const { return depth == 0 ? 0 : depth <= myCount ? myFrames[depth - 1] : -1; }

 private:
  friend class KFrameStorage;
  // Remembers the frame of the outer depth + 1 frames, whose innermost is
  // id; false when the path is as deep as it may grow.
  bool remember(int depth, jmethodID id, int frame);

  jmethodID* myIds;
  int* myFrames;
  int myCount;
  int myCapacity;
  uint32_t myChanges;
};

class KFrameStorage {
 public:
  // Frames that one stack capture takes; a deeper stack is cut at its
  // outermost end, so its innermost kMaxStackDepth frames hang under the root.
  static constexpr int kMaxStackDepth = 1024;

  // Children a list holds before the parent's children are indexed.
  static constexpr int kIndexedWidth = 16;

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

  // Resolves the calling thread's Java stack to a frame (0 when empty),
  // without the agent's own callback and native-wrapper methods. Given the
  // thread's myFilteredStack, it yields what CPU tracing would have built
  // from the same entries, and refills that stack to match. platformThread:
  // the caller knows the thread is no virtual thread, so the stack may be
  // read the fast way (OwnStackReader.h). Takes ourLock itself (it is
  // recursive), as the capture buffer is shared.
  int fillCurrentFrameJVMTI(JNIEnv* jni, KVector<bool>* filteredCallStack, bool platformThread);

  // The frame of a read of the calling thread's own stack made before
  // ourLock was taken (OwnStackReader::readAtEvent), as fillCurrentFrameJVMTI
  // would give it for the same read: the root, logged, when the read
  // failed. Caller holds ourLock.
  int getFrameOfRead(JNIEnv* jni, jvmtiError error, const jvmtiFrameInfo* frames, int count,
                     KVector<bool>* filteredCallStack);

  // The translation behind fillCurrentFrameJVMTI, for a stack already
  // captured: frames innermost first, as JVMTI lists them.
  // Without a filtered-call stack, op_named (when given) tells whether JVMTI
  // named every method of the stack: only then does the same stack resolve
  // to the same frame whenever it is resolved (an unnamed method is left
  // out, and may be named another time).
  int getFrameOfStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count, KVector<bool>* filteredCallStack,
                      bool* op_named = nullptr);
  // getFrameOfStack without a filtered-call stack, along the caller's own
  // path, which then holds this stack. knownDepth: how many outer frames
  // the caller found to be the path's (sharedDepth, before taking ourLock)
  // when the path's changes() were knownChanges; they are not compared
  // again unless the path changed since. Caller holds ourLock.
  int resolveStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count, ResolvedPath* path, int knownDepth = 0,
                   uint32_t knownChanges = 0);

  // The frame of one thread's stack as GetAllStackTraces reports it; no
  // frame is left out. With locals, each method of the stack gets its list of
  // named local variables (replacing an earlier list).
  int fillCurrentFrameJVMTIFromStackInfo(JNIEnv* jni, const jvmtiStackInfo& stackInfo,
                                         KMap<jmethodID, KVector<StackLocal*>*>* locals);

  // The frame of a pseudo frame that hangs under the root, created once.
  int getPseudoFrame(PseudoFrame which);
  int getStartupFrame() { return getPseudoFrame(PseudoFrame::kStartupAllocations); }
  int getEndedBetweenSamplesFrame() { return getPseudoFrame(PseudoFrame::kEndedBetweenSamples); }
  // The child of parent for a pseudo frame that hangs below a stack; its
  // method is looked up once.
  int getPseudoFrameBelow(PseudoFrame which, int parent);
  int getAgentEventFrame(int parent) { return getPseudoFrameBelow(PseudoFrame::kAgentEventWork, parent); }

  // The flags of the frame's method (kMethodWallTime, kMethodWait, ...).
  int getMethodFlags(int frame) const;

 private:
  int createFrame(int parent, int method);
  // getFrameOfStack for tracing: only the instrumented methods, as tracing
  // builds the tree, and the thread's filtered-call stack refilled.
  int getFrameOfTracedStack(JNIEnv* jni, const jvmtiFrameInfo* frames, int count, KVector<bool>* filteredCallStack);
  // Indexes every child of parent and remembers lastChild as its tail.
  void indexChildren(int parent, int lastChild);

  // Per pseudo frame: its frame under the root, or its method for one that
  // hangs below stacks; 0 until first asked.
  int myPseudoFrames[kPseudoFrameCount];
  int myPseudoMethods[kPseudoFrameCount];
  // The children of the wide parents, and each wide parent's last child.
  KRowIndex<FrameChildRows> myChildIndex;
  KMap<int, int> myLastChild;
  // The last stack resolved without a filtered-call stack and without a
  // path of the caller's own.
  ResolvedPath myLastPath;
};

// The frame's row, its storage created when missing; null for a negative id.
FrameRecord* getFrameRecord(int frame);

extern KFrameStorage& ourFrameStorage;

#endif
