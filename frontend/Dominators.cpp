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

// One record per vertex index 0 .. nil, seven ints as the snapshot tools
// know them. semi is a search number (0: not reached); vertex is indexed by
// search number, every other field by object index.
struct Vertex {
  int label;
  int parent;
  int ancestor;
  int child;
  int vertex;
  int semi;
  int size;
};
static_assert(sizeof(Vertex) == 7 * sizeof(int), "records are packed ints");

class DominatorComputer {
 public:
  DominatorComputer(ObjectStorage& storage, const int* roots, int rootCount, const uint32_t* includeBits)
      : myStorage(storage),
        myRoots(roots),
        myRootCount(rootCount),
        myIncludeBits(includeBits),
        myNil(storage.getObjectCount()),
        myRecords(KString("da"), 7 * (int64_t(storage.getObjectCount()) + 1)),
        myV(reinterpret_cast<Vertex*>(myRecords.data())),
        myLast(0),
        myDebug(DebugSwitches::isDebug("dominators")) {}

  void run();

 private:
  bool isRoot(int k) const { return isBitSet(myRootBits, k); }
  bool isIncluded(int k) const { return isBitSet(myIncludeBits, k); }
  void number(int x);
  void depthFirstSearch();
  void collectExcludedRootEdges();
  int eval(int v);
  void compress(int v);
  void link(int v, int w);
  void addToBucket(int owner, int w);

  ObjectStorage& myStorage;
  const int* myRoots;
  int myRootCount;
  const uint32_t* myIncludeBits;
  const int myNil;
  BigIntArray64Presized myRecords;
  Vertex* myV;
  int myLast;  // search numbers 1 .. myLast are given out
  bool myDebug;
  uint32_t* myRootBits = nullptr;
  int* myBuckets = nullptr;  // per vertex: bucket head, next member (0 ends)
  std::vector<int> myCompressPath;
  std::vector<uint32_t> myVisited;  // during the search only
  // (target, root) for the references of roots whose inclusion bit is clear:
  // the back-reference table leaves those sources out.
  std::vector<std::pair<int, int>> myExcludedRootEdges;
};

void DominatorComputer::number(int x) {
  setBit(myVisited.data(), x);
  myLast++;
  Vertex& r = myV[x];
  r.semi = myLast;
  myV[myLast].vertex = x;
  r.label = x;
  r.child = 0;  // next reference slot to look at while the search is on x
}

void DominatorComputer::depthFirstSearch() {
  // The search asks "seen?" once per reference: a bit per object stays in
  // the cache where the seven-int records would not.
  myVisited.assign(static_cast<size_t>(myNil) / 32 + 1, 0u);
  myLast = 1;
  myV[0].semi = 1;
  myV[1].vertex = 0;
  myV[0].label = 0;
  const RefTable& refs = myStorage.refTable();
  for (int i = 0; i < myRootCount; i++) {
    int r = myRoots[i];
    if (myV[r].semi != 0) continue;
    myV[r].parent = 0;
    number(r);
    // The search climbs back through the parent links, so it needs no stack.
    int x = r;
    while (x != 0) {
      Vertex& vx = myV[x];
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
      if (t != 0) {
        myV[t].parent = x;
        number(t);
        x = t;
      } else {
        x = vx.parent;
      }
    }
  }
  std::vector<uint32_t>().swap(myVisited);
  for (int i = 1; i <= myLast; i++) {
    Vertex& r = myV[myV[i].vertex];
    r.ancestor = myNil;
    r.child = myNil;
    r.size = 1;
  }
  myV[myNil].label = myNil;
  myV[myNil].ancestor = myNil;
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
      if (t != 0 && myV[t].semi != 0 && !isRoot(t)) myExcludedRootEdges.emplace_back(t, r);
    });
  }
  std::sort(myExcludedRootEdges.begin(), myExcludedRootEdges.end());
}

void DominatorComputer::compress(int v) {
  // Path compression without recursion: collect the path up to the
  // vertex whose ancestor is a forest root, then update it top-down.
  myCompressPath.clear();
  int x = v;
  while (myV[myV[x].ancestor].ancestor != myNil) {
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
  if (myV[v].ancestor == myNil) return myV[v].label;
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
  while (s != myNil) {
    V[s].ancestor = v;
    s = V[s].child;
  }
}

void DominatorComputer::addToBucket(int owner, int w) {
  myBuckets[2 * int64_t(w) + 1] = myBuckets[2 * int64_t(owner)];
  myBuckets[2 * int64_t(owner)] = w;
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
  // A vertex leaves its bucket once, when its dominator is found; from then
  // on its "next member" slot holds that dominator, which keeps the hot
  // loops off the paged column until the final copy.
  int* buckets = myBuckets;
  auto dom = [buckets](int v) -> int& { return buckets[2 * int64_t(v) + 1]; };
  Vertex* V = myV;
  for (int i = myLast; i >= 2; i--) {
    int w = V[i].vertex;
    Vertex& vw = V[w];
    if (isRoot(w)) {
      vw.semi = 1;
    } else {
      back->forEachRef(w, [this, &vw, V](int v) {
        if (v == 0 || V[v].semi == 0) return;  // never reached: not an edge
        int u = eval(v);
        if (V[u].semi < vw.semi) vw.semi = V[u].semi;
      });
      if (!myExcludedRootEdges.empty()) {
        auto it = std::lower_bound(myExcludedRootEdges.begin(), myExcludedRootEdges.end(), std::make_pair(w, 0));
        for (; it != myExcludedRootEdges.end() && it->first == w; ++it) {
          int u = eval(it->second);
          if (V[u].semi < vw.semi) vw.semi = V[u].semi;
        }
      }
    }
    addToBucket(V[vw.semi].vertex, w);
    int p = vw.parent;
    link(p, w);
    for (int v = myBuckets[2 * int64_t(p)]; v != 0;) {
      int following = dom(v);
      int u = eval(v);
      dom(v) = V[u].semi < V[v].semi ? u : p;
      v = following;
    }
    myBuckets[2 * int64_t(p)] = 0;
  }
  // Buckets are lists threaded through the bucket slots, so no sets are
  // ever made; the line keeps its fields for the tools that read the log.
  Logger::message(KString("dcc: stats: objects:") + myNil + " sets:0 clears:0 bucketMem:0");
  myStorage.deleteBackRefTable();
  dom(0) = 0;
  for (int i = 2; i <= myLast; i++) {
    int w = V[i].vertex;
    if (dom(w) != V[V[w].semi].vertex) dom(w) = dom(dom(w));
  }
  BigIntArray64& dominators = myStorage.column(ObjectStorage::kDominators);
  for (int o = 1; o < myNil; o++) {
    if (V[o].semi != 0) dominators.set(o, dom(o));
  }
  if (myDebug) Logger::message("dcc: 3");
}

}  // namespace

void computeDominators(ObjectStorage& storage, const int* roots, int rootCount, const uint32_t* includeBits) {
  DominatorComputer computer(storage, roots, rootCount, includeBits);
  computer.run();
}
