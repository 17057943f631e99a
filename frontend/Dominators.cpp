#include "frontend/Dominators.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "frontend/ObjectStorage.h"

void computeBackReferences(ObjectStorage& storage, const uint32_t* includeBits) {
  KASSERT_TEXT(storage.getBackRefTable() == nullptr, "myBackRefTable == nullptr");
  const int n = storage.getObjectCount();
  const RefTable& forward = storage.refTable();
  std::unique_ptr<BackRefTable> back(new BackRefTable(n));
  int* offsets = back->offsets().data();

  // Count each target's referring slots (shifted by one), turn the counts
  // into run starts, then fill; the start of t's run doubles as its fill
  // cursor and ends as the start of t + 1's run, which the shift undoes.
  // Sources come in ascending order, so each run ends up ascending.
  for (int o = 1; o < n; o++) {
    if (!isBitSet(includeBits, o)) continue;
    forward.forEachRef(o, [offsets](int t) {
      if (t != 0) offsets[t + 1]++;
    });
  }
  int64_t total = 0;
  for (int t = 0; t <= n; t++) {
    int64_t count = offsets[t];
    offsets[t] = static_cast<int>(total);
    total += count;
  }
  // The forward slots hold at most the int range, and each back slot
  // stands for one of them.
  KASSERT(total <= INT32_MAX);
  BigIntArray64& sources = back->sources();
  for (int o = 1; o < n; o++) {
    if (!isBitSet(includeBits, o)) continue;
    forward.forEachRef(o, [offsets, &sources, o](int t) {
      if (t != 0) sources.set(offsets[t + 1]++, o);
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
// all over the heap. One record of seven ints per number:
struct Vertex {
  int label;     // the vertex of least semidominator on the compressed path
  int parent;    // search-tree parent
  int ancestor;  // forest ancestor, 0 for a forest root
  int child;     // forest child (during the search: the next slot to look at)
  int vertex;    // the object with this number (0 for the virtual root)
  int semi;      // semidominator
  int size;      // forest subtree size
};
static_assert(sizeof(Vertex) == 7 * sizeof(int), "records are packed ints");

class DominatorComputer {
 public:
  DominatorComputer(ObjectStorage& storage, const int* roots, int rootCount, const uint32_t* includeBits)
      : myStorage(storage),
        myRoots(roots),
        myRootCount(rootCount),
        myIncludeBits(includeBits),
        myObjectCount(storage.getObjectCount()),
        myRecords(KString("da"), 7 * (int64_t(storage.getObjectCount()) + 1)),
        myNumbers(KString("dn"), storage.getObjectCount()),
        myV(reinterpret_cast<Vertex*>(myRecords.data())),
        myNumber(myNumbers.data()),
        myLast(0),
        myDebug(DebugSwitches::isDebug("dominators")) {}

  void run();

 private:
  static constexpr int kVirtualRoot = 1;

  bool isRoot(int object) const { return isBitSet(myRootBits, object); }
  bool isIncluded(int object) const { return isBitSet(myIncludeBits, object); }
  int number(int object, int parent);
  void depthFirstSearch();
  void collectExcludedRootEdges();
  void meetPredecessor(int w, int object);
  int eval(int v);
  void compress(int v);
  void link(int v, int w);

  ObjectStorage& myStorage;
  const int* myRoots;
  int myRootCount;
  const uint32_t* myIncludeBits;
  const int myObjectCount;
  BigIntArray64Presized myRecords;
  BigIntArray64Presized myNumbers;  // per object: its search number, 0 when not reached
  Vertex* myV;
  int* myNumber;
  int myLast;  // numbers 1 .. myLast are given out
  bool myDebug;
  uint32_t* myRootBits = nullptr;
  // Per number: the head of its bucket, and the next member of the bucket
  // the vertex is in; once the vertex leaves its bucket (its dominator is
  // then known) the second slot holds that dominator.
  int* myBuckets = nullptr;
  std::vector<int> myCompressPath;
  std::vector<uint32_t> myVisited;  // per object, during the search only
  // (target, root) for the references of roots whose inclusion bit is clear:
  // the back-reference table leaves those sources out.
  std::vector<std::pair<int, int>> myExcludedRootEdges;
};

int DominatorComputer::number(int object, int parent) {
  setBit(myVisited.data(), object);
  int k = ++myLast;
  myNumber[object] = k;
  Vertex& r = myV[k];
  r.vertex = object;
  r.parent = parent;
  r.child = 0;
  return k;
}

void DominatorComputer::depthFirstSearch() {
  // The search asks "seen?" once per reference: a bit per object stays in
  // the cache where the records would not.
  myVisited.assign(static_cast<size_t>(myObjectCount) / 32 + 1, 0u);
  myLast = kVirtualRoot;
  myV[kVirtualRoot].vertex = 0;
  const RefTable& refs = myStorage.refTable();
  for (int i = 0; i < myRootCount; i++) {
    int r = myRoots[i];
    if (isBitSet(myVisited.data(), r)) continue;
    // The search climbs back through the parent links, so it needs no stack.
    int current = number(r, kVirtualRoot);
    while (current != kVirtualRoot) {
      Vertex& vx = myV[current];
      int x = vx.vertex;
      int count = refs.getRefCount(x);
      int start = refs.getStart(x);
      int t = 0;
      while (vx.child < count) {
        int candidate = refs.refs().get(int64_t(start) + vx.child++);
        if (candidate != 0 && !isBitSet(myVisited.data(), candidate) && isIncluded(candidate) &&
            !isRoot(candidate)) {
          t = candidate;
          break;
        }
      }
      current = t != 0 ? number(t, current) : vx.parent;
    }
  }
  std::vector<uint32_t>().swap(myVisited);
  for (int k = 1; k <= myLast; k++) {
    Vertex& r = myV[k];
    r.label = k;
    r.semi = k;
    r.ancestor = 0;
    r.child = 0;
    r.size = 1;
  }
  // Number 0 is nil: label 0, semi 0 and size 0, so the link loop stops at it.
  myV[0] = Vertex{0, 0, 0, 0, 0, 0, 0};
}

void DominatorComputer::collectExcludedRootEdges() {
  const RefTable& refs = myStorage.refTable();
  std::vector<int> excluded;
  for (int i = 0; i < myRootCount; i++) {
    if (!isIncluded(myRoots[i])) excluded.push_back(myRoots[i]);
  }
  std::sort(excluded.begin(), excluded.end());
  excluded.erase(std::unique(excluded.begin(), excluded.end()), excluded.end());
  for (int r : excluded) {
    refs.forEachRef(r, [this, r](int t) {
      if (t != 0 && myNumber[t] != 0 && !isRoot(t)) myExcludedRootEdges.emplace_back(t, r);
    });
  }
  std::sort(myExcludedRootEdges.begin(), myExcludedRootEdges.end());
}

void DominatorComputer::compress(int v) {
  // Path compression without recursion: collect the path up to the
  // vertex whose ancestor is a forest root, then update it top-down.
  myCompressPath.clear();
  int x = v;
  while (myV[myV[x].ancestor].ancestor != 0) {
    myCompressPath.push_back(x);
    x = myV[x].ancestor;
  }
  while (!myCompressPath.empty()) {
    int y = myCompressPath.back();
    myCompressPath.pop_back();
    int a = myV[y].ancestor;
    if (myV[myV[a].label].semi < myV[myV[y].label].semi) myV[y].label = myV[a].label;
    myV[y].ancestor = myV[a].ancestor;
  }
}

int DominatorComputer::eval(int v) {
  if (myV[v].ancestor == 0) return myV[v].label;
  compress(v);
  int a = myV[v].ancestor;
  return myV[myV[a].label].semi < myV[myV[v].label].semi ? myV[a].label : myV[v].label;
}

void DominatorComputer::link(int v, int w) {
  Vertex* V = myV;
  int s = w;
  while (V[V[w].label].semi < V[V[V[s].child].label].semi) {
    int c = V[s].child;
    if (int64_t(V[s].size) + V[V[c].child].size >= 2 * int64_t(V[c].size)) {
      V[c].ancestor = s;
      V[s].child = V[c].child;
    } else {
      V[c].size = V[s].size;
      V[s].ancestor = c;
      s = c;
    }
  }
  V[s].label = V[w].label;
  V[v].size += V[w].size;
  if (int64_t(V[v].size) < 2 * int64_t(V[w].size)) std::swap(s, V[v].child);
  while (s != 0) {
    V[s].ancestor = v;
    s = V[s].child;
  }
}

void DominatorComputer::meetPredecessor(int w, int object) {
  int v = myNumber[object];
  if (v == 0) return;  // never reached: not an edge
  int u = eval(v);
  if (myV[u].semi < myV[w].semi) myV[w].semi = myV[u].semi;
}

void DominatorComputer::run() {
  KASSERT_TEXT(myStorage.hasWorkspace(), "workspace");
  BackRefTable* back = myStorage.getBackRefTable();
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

  BigIntArray64Presized* bucketSlots = myStorage.getBucketSlots();
  myBuckets = bucketSlots->data();
  std::fill(myBuckets, myBuckets + bucketSlots->size(), 0);
  int* buckets = myBuckets;
  auto head = [buckets](int v) -> int& { return buckets[2 * int64_t(v)]; };
  auto dom = [buckets](int v) -> int& { return buckets[2 * int64_t(v) + 1]; };
  Vertex* V = myV;
  for (int w = myLast; w >= 2; w--) {
    int object = V[w].vertex;
    if (isRoot(object)) {
      V[w].semi = kVirtualRoot;
    } else {
      back->forEachRef(object, [this, w](int source) { meetPredecessor(w, source); });
      if (!myExcludedRootEdges.empty()) {
        auto it = std::lower_bound(myExcludedRootEdges.begin(), myExcludedRootEdges.end(), std::make_pair(object, 0));
        for (; it != myExcludedRootEdges.end() && it->first == object; ++it) meetPredecessor(w, it->second);
      }
    }
    int owner = V[w].semi;
    dom(w) = head(owner);  // next member, until w leaves the bucket
    head(owner) = w;
    int p = V[w].parent;
    link(p, w);
    for (int v = head(p); v != 0;) {
      int following = dom(v);
      int u = eval(v);
      dom(v) = V[u].semi < V[v].semi ? u : p;
      v = following;
    }
    head(p) = 0;
  }
  // Buckets are lists threaded through the bucket slots, so no sets are
  // ever made; the line keeps its fields for the tools that read the log.
  Logger::message(KString("dcc: stats: objects:") + myObjectCount + " sets:0 clears:0 bucketMem:0");
  myStorage.deleteBackRefTable();
  dom(kVirtualRoot) = kVirtualRoot;
  for (int w = 2; w <= myLast; w++) {
    if (dom(w) != V[w].semi) dom(w) = dom(dom(w));
  }
  BigIntArray64& dominators = myStorage.column(ObjectStorage::kDominators);
  for (int w = 2; w <= myLast; w++) dominators.set(V[w].vertex, V[dom(w)].vertex);
  if (myDebug) Logger::message("dcc: 3");
}

}  // namespace

void computeDominators(ObjectStorage& storage, const int* roots, int rootCount, const uint32_t* includeBits) {
  DominatorComputer computer(storage, roots, rootCount, includeBits);
  computer.run();
}
