#include "frontend/Dominators.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "frontend/ObjectStorage.h"

template <typename Form>
void computeBackReferences(BasicObjectStorage<Form>& storage, const uint32_t* includeBits) {
  KASSERT_TEXT(storage.getBackRefTable() == nullptr, "myBackRefTable == nullptr");
  using BackRefTable = typename BasicObjectStorage<Form>::BackRefTable;
  const int n = storage.getObjectCount();
  const auto& forward = storage.refTable();
  std::unique_ptr<BackRefTable> back(new BackRefTable(n));
  const typename Form::FixedView offsets = Form::view(back->offsets());

  // Count each target's referring slots (shifted by one), turn the counts
  // into run starts, then fill; the start of t's run doubles as its fill
  // cursor and ends as the start of t + 1's run, which the shift undoes.
  // Sources come in ascending order, so each run ends up ascending.
  for (int o = 1; o < n; o++) {
    if (!isBitSet(includeBits, o)) continue;
    forward.forEachRef(o, [offsets](int t) {
      if (t != 0) offsets.set(t + 1, offsets.get(t + 1) + 1);
    });
  }
  int64_t total = 0;
  for (int t = 0; t <= n; t++) {
    int64_t count = offsets.get(t);
    offsets.set(t, static_cast<int>(total));
    total += count;
  }
  // The forward slots hold at most the int range, and each back slot
  // stands for one of them.
  KASSERT(total <= INT32_MAX);
  auto& sources = back->sources();
  for (int o = 1; o < n; o++) {
    if (!isBitSet(includeBits, o)) continue;
    forward.forEachRef(o, [offsets, &sources, o](int t) {
      if (t == 0) return;
      int slot = offsets.get(t + 1);
      offsets.set(t + 1, slot + 1);
      sources.set(slot, o);
    });
  }
  storage.setBackRefTable(std::move(back));
}

namespace {

// Everything below works on search numbers, not object indexes: the
// virtual root is number 1, the objects the search reaches 2, 3, ... in
// preorder, and 0 stands for "none" (the forest's nil). The main loop walks
// the records from the last number down, and parents, ancestors and labels
// are mostly numbers nearby, so the records are read in order instead of
// all over the heap. One record of seven ints per number, in array "da":
//   label     the vertex of least semidominator on the compressed path
//   parent    search-tree parent
//   ancestor  forest ancestor, 0 for a forest root
//   child     forest child (during the search: the next slot to look at)
//   vertex    the object with this number (0 for the virtual root)
//   semi      semidominator
//   size      forest subtree size
// Records are read and written one int at a time: in the file-backed form
// any access may move another array's page, so no pointer into an array is
// kept.
template <typename Form>
class DominatorComputer {
  using Storage = BasicObjectStorage<Form>;
  using Fixed = typename Form::Fixed;
  using FixedView = typename Form::FixedView;
  enum Field { kLabel, kParent, kAncestor, kChild, kVertex, kSemi, kSize, kFields };

 public:
  DominatorComputer(Storage& storage, const int* roots, int rootCount, const uint32_t* includeBits)
      : myStorage(storage),
        myRoots(roots),
        myRootCount(rootCount),
        myIncludeBits(includeBits),
        myObjectCount(storage.getObjectCount()),
        myRecordArray(Form::makeFixed(KString("da"), kFields * (int64_t(storage.getObjectCount()) + 1))),
        myNumberArray(Form::makeFixed(KString("dn"), storage.getObjectCount())),
        myRecords(Form::view(*myRecordArray)),
        myNumbers(Form::view(*myNumberArray)),
        myLast(0),
        myDebug(DebugSwitches::isDebug("dominators")) {}

  void run();

 private:
  static constexpr int kVirtualRoot = 1;

  int field(int k, Field f) const { return myRecords.get(kFields * int64_t(k) + f); }
  void setField(int k, Field f, int value) { myRecords.set(kFields * int64_t(k) + f, value); }
  int label(int k) const { return field(k, kLabel); }
  int parent(int k) const { return field(k, kParent); }
  int ancestor(int k) const { return field(k, kAncestor); }
  int child(int k) const { return field(k, kChild); }
  int vertex(int k) const { return field(k, kVertex); }
  int semi(int k) const { return field(k, kSemi); }
  int size(int k) const { return field(k, kSize); }
  // The object's search number, 0 when the search did not reach it.
  int numberOf(int object) const { return myNumbers.get(object); }
  // Per number: the head of its bucket, and the next member of the bucket
  // the vertex is in; once the vertex leaves its bucket (its dominator is
  // then known) the second slot holds that dominator.
  int head(int v) const { return myBuckets.get(2 * int64_t(v)); }
  void setHead(int v, int value) { myBuckets.set(2 * int64_t(v), value); }
  int dom(int v) const { return myBuckets.get(2 * int64_t(v) + 1); }
  void setDom(int v, int value) { myBuckets.set(2 * int64_t(v) + 1, value); }

  bool isRoot(int object) const { return isBitSet(myRootBits, object); }
  bool isIncluded(int object) const { return isBitSet(myIncludeBits, object); }
  int number(int object, int parent);
  void depthFirstSearch();
  void collectExcludedRootEdges();
  void meetPredecessor(int w, int object);
  int eval(int v);
  void compress(int v);
  void link(int v, int w);

  Storage& myStorage;
  const int* myRoots;
  int myRootCount;
  const uint32_t* myIncludeBits;
  const int myObjectCount;
  std::unique_ptr<Fixed> myRecordArray;
  std::unique_ptr<Fixed> myNumberArray;  // per object: its search number
  FixedView myRecords;
  FixedView myNumbers;
  int myLast;  // numbers 1 .. myLast are given out
  bool myDebug;
  uint32_t* myRootBits = nullptr;
  FixedView myBuckets{};
  std::vector<int> myCompressPath;
  std::vector<uint32_t> myVisited;  // per object, during the search only
  // (target, root) for the references of roots whose inclusion bit is clear:
  // the back-reference table leaves those sources out.
  std::vector<std::pair<int, int>> myExcludedRootEdges;
};

template <typename Form>
int DominatorComputer<Form>::number(int object, int parent) {
  setBit(myVisited.data(), object);
  int k = ++myLast;
  myNumbers.set(object, k);
  setField(k, kVertex, object);
  setField(k, kParent, parent);
  setField(k, kChild, 0);
  return k;
}

template <typename Form>
void DominatorComputer<Form>::depthFirstSearch() {
  // The search asks "seen?" once per reference: a bit per object stays in
  // the cache where the records would not.
  myVisited.assign(static_cast<size_t>(myObjectCount) / 32 + 1, 0u);
  myLast = kVirtualRoot;
  setField(kVirtualRoot, kVertex, 0);
  const auto& refs = myStorage.refTable();
  const auto& slots = refs.refs();
  for (int i = 0; i < myRootCount; i++) {
    int r = myRoots[i];
    if (isBitSet(myVisited.data(), r)) continue;
    // The search climbs back through the parent links, so it needs no stack.
    int current = number(r, kVirtualRoot);
    while (current != kVirtualRoot) {
      int x = vertex(current);
      int count = refs.getRefCount(x);
      int64_t start = refs.getStart(x);
      int next = child(current);
      int t = 0;
      while (next < count) {
        int candidate = slots.get(start + next++);
        if (candidate != 0 && !isBitSet(myVisited.data(), candidate) && isIncluded(candidate) &&
            !isRoot(candidate)) {
          t = candidate;
          break;
        }
      }
      setField(current, kChild, next);
      current = t != 0 ? number(t, current) : parent(current);
    }
  }
  std::vector<uint32_t>().swap(myVisited);
  for (int k = 1; k <= myLast; k++) {
    setField(k, kLabel, k);
    setField(k, kSemi, k);
    setField(k, kAncestor, 0);
    setField(k, kChild, 0);
    setField(k, kSize, 1);
  }
  // Number 0 is nil: label 0, semi 0 and size 0, so the link loop stops at it.
  for (int f = 0; f < kFields; f++) setField(0, static_cast<Field>(f), 0);
}

template <typename Form>
void DominatorComputer<Form>::collectExcludedRootEdges() {
  const auto& refs = myStorage.refTable();
  std::vector<int> excluded;
  for (int i = 0; i < myRootCount; i++) {
    if (!isIncluded(myRoots[i])) excluded.push_back(myRoots[i]);
  }
  std::sort(excluded.begin(), excluded.end());
  excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
  for (int r : excluded) {
    refs.forEachRef(r, [this, r](int t) {
      if (t != 0 && numberOf(t) != 0 && !isRoot(t)) myExcludedRootEdges.emplace_back(t, r);
    });
  }
  std::sort(myExcludedRootEdges.begin(), myExcludedRootEdges.end());
}

template <typename Form>
void DominatorComputer<Form>::compress(int v) {
  // Path compression without recursion: collect the path up to the
  // vertex whose ancestor is a forest root, then update it top-down.
  myCompressPath.clear();
  int x = v;
  while (ancestor(ancestor(x)) != 0) {
    myCompressPath.push_back(x);
    x = ancestor(x);
  }
  while (!myCompressPath.empty()) {
    int y = myCompressPath.back();
    myCompressPath.pop_back();
    int a = ancestor(y);
    if (semi(label(a)) < semi(label(y))) setField(y, kLabel, label(a));
    setField(y, kAncestor, ancestor(a));
  }
}

template <typename Form>
int DominatorComputer<Form>::eval(int v) {
  if (ancestor(v) == 0) return label(v);
  compress(v);
  int a = ancestor(v);
  return semi(label(a)) < semi(label(v)) ? label(a) : label(v);
}

template <typename Form>
void DominatorComputer<Form>::link(int v, int w) {
  int s = w;
  while (semi(label(w)) < semi(label(child(s)))) {
    int c = child(s);
    if (int64_t(size(s)) + size(child(c)) >= 2 * int64_t(size(c))) {
      setField(c, kAncestor, s);
      setField(s, kChild, child(c));
    } else {
      setField(c, kSize, size(s));
      setField(s, kAncestor, c);
      s = c;
    }
  }
  setField(s, kLabel, label(w));
  setField(v, kSize, size(v) + size(w));
  if (int64_t(size(v)) < 2 * int64_t(size(w))) {
    int t = child(v);
    setField(v, kChild, s);
    s = t;
  }
  while (s != 0) {
    setField(s, kAncestor, v);
    s = child(s);
  }
}

template <typename Form>
void DominatorComputer<Form>::meetPredecessor(int w, int object) {
  int v = numberOf(object);
  if (v == 0) return;  // never reached: not an edge
  int u = eval(v);
  if (semi(u) < semi(w)) setField(w, kSemi, semi(u));
}

template <typename Form>
void DominatorComputer<Form>::run() {
  KASSERT_TEXT(myStorage.hasWorkspace(), "workspace");
  auto* back = myStorage.getBackRefTable();
  KASSERT_TEXT(back != nullptr, "brt");
  if (myDebug) Logger::message("dcc: 0");
  std::vector<uint32_t>& marks = myStorage.getMarkBits();
  std::fill(marks.begin(), marks.end(), 0u);
  myRootBits = marks.data();
  for (int i = 0; i < myRootCount; i++) setBit(myRootBits, myRoots[i]);
  if (myDebug) Logger::message("dcc: 1");
  depthFirstSearch();
  if (myDebug) Logger::message("dcc: 2");
  myStorage.refTable().unmapRefTable("AFTER depthFirstSearchDom");
  collectExcludedRootEdges();

  myBuckets = Form::view(*myStorage.getBucketSlots());
  // Only the slots of numbers given out are read: clear those.
  for (int64_t k = 0; k < 2 * (int64_t(myLast) + 1); k++) myBuckets.set(k, 0);
  for (int w = myLast; w >= 2; w--) {
    int object = vertex(w);
    if (isRoot(object)) {
      setField(w, kSemi, kVirtualRoot);
    } else {
      back->forEachRef(object, [this, w](int source) { meetPredecessor(w, source); });
      if (!myExcludedRootEdges.empty()) {
        auto it = std::lower_bound(myExcludedRootEdges.begin(), myExcludedRootEdges.end(), std::make_pair(object, 0));
        for (; it != myExcludedRootEdges.end() && it->first == object; ++it) meetPredecessor(w, it->second);
      }
    }
    int owner = semi(w);
    setDom(w, head(owner));  // next member, until w leaves the bucket
    setHead(owner, w);
    int p = parent(w);
    link(p, w);
    for (int v = head(p); v != 0;) {
      int following = dom(v);
      int u = eval(v);
      setDom(v, semi(u) < semi(v) ? u : p);
      v = following;
    }
    setHead(p, 0);
  }
  // Buckets are lists threaded through the bucket slots, so no sets are
  // ever made; the line keeps its fields for the tools that read the log.
  Logger::message(KString("dcc: stats: objects:") + myObjectCount + " sets:0 clears:0 bucketMem:0");
  myStorage.deleteBackRefTable();
  setDom(kVirtualRoot, kVirtualRoot);
  for (int w = 2; w <= myLast; w++) {
    if (dom(w) != semi(w)) setDom(w, dom(dom(w)));
  }
  auto& dominators = myStorage.column(Storage::kDominators);
  for (int w = 2; w <= myLast; w++) dominators.set(vertex(w), vertex(dom(w)));
  if (myDebug) Logger::message("dcc: 3");
}

}  // namespace

template <typename Form>
void computeDominators(BasicObjectStorage<Form>& storage, const int* roots, int rootCount,
                       const uint32_t* includeBits) {
  DominatorComputer<Form> computer(storage, roots, rootCount, includeBits);
  computer.run();
}

template void computeBackReferences(BasicObjectStorage<PagedStorageForm>&, const uint32_t*);
template void computeBackReferences(BasicObjectStorage<FileBackedStorageForm>&, const uint32_t*);
template void computeDominators(BasicObjectStorage<PagedStorageForm>&, const int*, int, const uint32_t*);
template void computeDominators(BasicObjectStorage<FileBackedStorageForm>&, const int*, int, const uint32_t*);
