#ifndef CVP_TESTS_FRONTEND_HEAPGRAPHFIXTURE_H
#define CVP_TESTS_FRONTEND_HEAPGRAPHFIXTURE_H

// Small heap graphs for the dominator and reachability tests: objects
// 1 .. n with shallow sizes and edge lists, put into an object storage of
// either form (this build's by default) the way the front end fills one, and
// an independent reference answer computed by plain iterative dataflow over
// sets of dominators.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "frontend/Dominators.h"
#include "frontend/ObjectStorage.h"

struct HeapGraph {
  int n = 0;                                // objects 1 .. n
  std::vector<std::vector<int>> refs;       // refs[o]: targets in slot order (0 = null)
  std::vector<int> sizes;                   // sizes[o]
  std::vector<int> roots;
  std::vector<bool> excluded;               // inclusion bit clear

  explicit HeapGraph(int objects) : n(objects), refs(objects + 1), sizes(objects + 1, 0), excluded(objects + 1) {
    for (int o = 1; o <= n; o++) sizes[o] = 8 * o;
  }
  void edge(int from, int to) { refs[from].push_back(to); }

  std::vector<uint32_t> includeBits() const {
    std::vector<uint32_t> bits((n + 1) / 32 + 1, 0);
    for (int o = 1; o <= n; o++) {
      if (!excluded[o]) setBit(bits.data(), o);
    }
    return bits;
  }

  template <typename Form = HeapStorageForm>
  std::unique_ptr<BasicObjectStorage<Form>> makeStorage(bool withWorkspace = true) const {
    std::unique_ptr<BasicObjectStorage<Form>> s(new BasicObjectStorage<Form>(n, withWorkspace));
    for (int o = 1; o <= n; o++) {
      s->createClass(o, 0, sizes[o], static_cast<int>(refs[o].size()));
      for (size_t k = 0; k < refs[o].size(); k++) s->refTable().setRef(o, refs[o][k], static_cast<int>(k));
    }
    return s;
  }

  // What the back-reference and dominator natives do, in their order; with
  // op_backRefs, the back references of every object as the dominator run
  // found them.
  template <typename Form = HeapStorageForm>
  std::unique_ptr<BasicObjectStorage<Form>> analyse(std::vector<std::vector<int>>* op_backRefs = nullptr) const {
    std::unique_ptr<BasicObjectStorage<Form>> s = makeStorage<Form>();
    std::vector<uint32_t> include = includeBits();
    computeBackReferences(*s, include.data());
    if (op_backRefs != nullptr) {
      op_backRefs->assign(n + 1, {});
      for (int t = 1; t <= n; t++) {
        s->getBackRefTable()->forEachRef(t, [&](int o) { (*op_backRefs)[t].push_back(o); });
      }
    }
    s->liftPageLimits();
    computeDominators(*s, roots.data(), static_cast<int>(roots.size()), include.data());
    s->freeBucketSlots();
    s->calculateRetainedSizes();
    return s;
  }
};

// Random heaps: chains, fan-outs, cycles, null slots, some objects left out
// of the inclusion set, roots that are referred to or excluded, garbage.
// With reach > 0 a reference that is not to the next object goes at most
// reach objects away (mostly), as objects made together refer to each other.
inline HeapGraph randomGraph(std::mt19937& rng, int n, int reach = 0) {
  HeapGraph g(n);
  std::uniform_int_distribution<int> any(1, n);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> near(-reach, reach);
  auto target = [&](int o) {
    if (reach == 0 || percent(rng) < 2) return any(rng);
    return std::min(n, std::max(1, o + near(rng)));
  };
  for (int o = 1; o <= n; o++) {
    int fan = percent(rng) < 10 ? 4 + percent(rng) % 6 : percent(rng) % 3;
    for (int k = 0; k < fan; k++) g.edge(o, percent(rng) < 5 ? 0 : (percent(rng) < 50 && o < n ? o + 1 : target(o)));
    g.sizes[o] = 8 + percent(rng);
    if (percent(rng) < 8) g.excluded[o] = true;
  }
  int rootCount = 1 + percent(rng) % 4;
  for (int i = 0; i < rootCount; i++) g.roots.push_back(any(rng));
  return g;
}

// The reference: the graph made explicit (virtual root 0 -> roots; a reached
// object -> its included, non-root targets), reachability from 0, then
// Dom(v) = {v} + intersection of Dom(p) over reached predecessors p until
// nothing changes. idom(v) is the strict dominator with the most
// dominators of its own. Unreached objects get dominator 0 and keep their
// shallow size as retained size.
struct ReferenceAnswer {
  std::vector<int> idom;
  std::vector<int64_t> retained;
  std::vector<bool> reached;
};

inline ReferenceAnswer referenceDominators(const HeapGraph& g) {
  int n = g.n;
  std::vector<bool> isRoot(n + 1);
  for (int r : g.roots) isRoot[r] = true;
  std::vector<std::vector<int>> preds(n + 1);
  std::vector<std::vector<int>> succ(n + 1);
  for (int r : g.roots) {
    if (succ[0].empty() || std::find(succ[0].begin(), succ[0].end(), r) == succ[0].end()) succ[0].push_back(r);
  }
  for (int o = 1; o <= n; o++) {
    if (g.excluded[o] && !isRoot[o]) continue;  // never a source
    for (int t : g.refs[o]) {
      if (t != 0 && !g.excluded[t] && !isRoot[t]) succ[o].push_back(t);
    }
  }
  ReferenceAnswer a;
  a.reached.assign(n + 1, false);
  std::vector<int> work = {0};
  a.reached[0] = true;
  while (!work.empty()) {
    int x = work.back();
    work.pop_back();
    for (int t : succ[x]) {
      if (!a.reached[t]) {
        a.reached[t] = true;
        work.push_back(t);
      }
    }
  }
  for (int x = 0; x <= n; x++) {
    if (!a.reached[x]) continue;
    for (int t : succ[x]) preds[t].push_back(x);
  }
  std::vector<std::vector<bool>> dom(n + 1, std::vector<bool>(n + 1, true));
  dom[0].assign(n + 1, false);
  dom[0][0] = true;
  for (bool changed = true; changed;) {
    changed = false;
    for (int v = 1; v <= n; v++) {
      if (!a.reached[v]) continue;
      std::vector<bool> d(n + 1, true);
      for (int p : preds[v]) {
        for (int k = 0; k <= n; k++) d[k] = d[k] && dom[p][k];
      }
      d[v] = true;
      if (d != dom[v]) {
        dom[v] = d;
        changed = true;
      }
    }
  }
  auto count = [&](int v) {
    int c = 0;
    for (int k = 0; k <= n; k++) c += dom[v][k] ? 1 : 0;
    return c;
  };
  a.idom.assign(n + 1, 0);
  a.retained.assign(n + 1, 0);
  for (int v = 1; v <= n; v++) {
    a.retained[v] += g.sizes[v];
    if (!a.reached[v]) continue;
    int best = 0;
    for (int k = 1; k <= n; k++) {
      if (k != v && dom[v][k] && count(k) > count(best)) best = k;
    }
    a.idom[v] = best;
    for (int k = 1; k <= n; k++) {
      if (k != v && dom[v][k]) a.retained[k] += g.sizes[v];
    }
  }
  return a;
}

#endif
