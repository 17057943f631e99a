#ifndef CVP_TESTS_FRONTEND_HEAPGRAPHFIXTURE_H
#define CVP_TESTS_FRONTEND_HEAPGRAPHFIXTURE_H

// Small heap graphs for the dominator and reachability tests: objects
// 1 .. n with shallow sizes and edge lists, put into an ObjectStorage the way
// the front end fills one, and an independent reference answer computed by
// plain iterative dataflow over sets of dominators.

#include <algorithm>
#include <cstdint>
#include <memory>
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

  std::unique_ptr<ObjectStorage> makeStorage(bool withWorkspace = true) const {
    std::unique_ptr<ObjectStorage> s(new ObjectStorage(n, withWorkspace));
    for (int o = 1; o <= n; o++) {
      s->createClass(o, 0, sizes[o], static_cast<int>(refs[o].size()));
      for (size_t k = 0; k < refs[o].size(); k++) s->refTable().setRef(o, refs[o][k], static_cast<int>(k));
    }
    return s;
  }

  // What the dominator native does, in its order.
  std::unique_ptr<ObjectStorage> analyse() const {
    std::unique_ptr<ObjectStorage> s = makeStorage();
    std::vector<uint32_t> include = includeBits();
    computeBackReferences(*s, include.data());
    computeDominators(*s, roots.data(), static_cast<int>(roots.size()), include.data());
    s->freeBucketSlots();
    s->calculateRetainedSizes();
    return s;
  }
};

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
