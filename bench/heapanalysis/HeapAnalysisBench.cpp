// Dominators plus retained sizes on a synthetic heap shaped like a real one
// (classes with static references, small trees and chains of instances,
// object arrays holding them, random sharing and back edges), next to the
// iterative dataflow dominator computation of Cooper, Harvey and Kennedy on
// the same graph in the same run, whose answer must agree object by object.
//
//   heapanalysis_bench                       10M objects, with the reference
//   heapanalysis_bench --objects 50000000 --no-reference
//   heapanalysis_bench --objects 3000000 --file-backed
//
// Memory: peak resident growth while analysing, over the filled storage,
// plus the storage's analysis workspace (made with the storage), per object.
//
// --file-backed runs the analysis on the same heap twice, in the in-memory
// form of 64-bit builds and then in the file-backed form of 32-bit builds
// (files in the private temporary directory, mapped through the one page
// pool), and prints the file-backed time as a ratio of the in-memory one;
// both must find the same dominators.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "frontend/Dominators.h"
#include "frontend/ObjectStorage.h"

namespace {

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, n, key) == 0) return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

void resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Heap {
  int n = 0;
  std::vector<int> roots;
  int64_t refCount = 0;
};

// Objects 1 .. classes are classes; then groups: one object array holding
// the heads of the group's clusters, then the clusters (a binary tree or a
// chain of 1 .. 40 instances, most small), each instance referring to its
// class, its children, and now and then to a neighbour, to any object, or
// back to its cluster's head. Every twentieth group array is a large one.
template <typename Storage>
Heap fill(Storage& s, int n, Rng& rng) {
  Heap h;
  h.n = n;
  const int classes = 5000;
  for (int c = 1; c <= classes; c++) {
    s.createClass(c, 0, 500, 3);
    for (int k = 0; k < 3; k++) s.refTable().setRef(c, 1 + static_cast<int>(rng.below(classes)), k);
    h.roots.push_back(c);
  }
  h.refCount += 3 * classes;
  int next = classes + 1;
  std::vector<int> sizes;
  int group = 0;
  while (next <= n) {
    int clusters = group % 20 == 19 ? 20000 : 200 + static_cast<int>(rng.below(400));
    group++;
    sizes.clear();
    int total = 1;
    for (int i = 0; i < clusters && next + total < n; i++) {
      uint32_t r = rng.below(100);
      int size = r < 50 ? 1 + static_cast<int>(rng.below(3)) : r < 90 ? 4 + static_cast<int>(rng.below(12))
                                                                       : 16 + static_cast<int>(rng.below(25));
      size = std::min(size, n - (next + total) + 1);
      sizes.push_back(size);
      total += size;
    }
    int array = next;
    int cls = 1 + static_cast<int>(rng.below(classes));
    s.createObjectArray(array, cls, 0, 16 + 4 * static_cast<int>(sizes.size()), static_cast<int>(sizes.size()));
    h.refCount += 1 + static_cast<int64_t>(sizes.size());
    h.roots.push_back(array);
    int head = array + 1;
    for (size_t i = 0; i < sizes.size(); i++) {
      s.refTable().setRef(array, head, static_cast<int>(i) + 1);
      int size = sizes[i];
      bool chain = rng.below(3) == 0;
      int instanceClass = 1 + static_cast<int>(rng.below(classes));
      for (int j = 0; j < size; j++) {
        int o = head + j;
        int children[2];
        int childCount = 0;
        if (chain) {
          if (j + 1 < size) children[childCount++] = o + 1;
        } else {
          for (int c = 2 * j + 1; c <= 2 * j + 2; c++) {
            if (c < size) children[childCount++] = head + c;
          }
        }
        uint32_t r = rng.below(100);
        int extras = r < 20 ? 0 : r < 55 ? 1 : r < 85 ? 2 : 3;
        s.createObject(o, instanceClass, 0, 16 + 8 * static_cast<int>(rng.below(6)), childCount + extras);
        int slot = 1;
        for (int c = 0; c < childCount; c++) s.refTable().setRef(o, children[c], slot++);
        for (int e = 0; e < extras; e++) {
          uint32_t kind = rng.below(10);
          int target;
          if (kind < 5) {
            target = std::max(classes + 1, std::min(n, o - 50 + static_cast<int>(rng.below(100))));
          } else if (kind < 8) {
            target = classes + 1 + static_cast<int>(rng.below(n - classes));
          } else {
            target = head;
          }
          s.refTable().setRef(o, target, slot++);
        }
        h.refCount += 1 + childCount + extras;
      }
      head += size;
    }
    next = head;
  }
  return h;
}

// Cooper, Harvey and Kennedy: idom by iterating over reverse postorder until
// nothing changes, on the graph the storage's computation defines (virtual
// root 0 -> roots; reached object -> included non-root targets; all objects
// are included here).
std::vector<int> referenceDominators(const ObjectStorage& s, const std::vector<int>& roots, double* op_seconds) {
  auto start = std::chrono::steady_clock::now();
  const int count = s.getObjectCount();
  const RefTable& refs = s.refTable();
  std::vector<char> isRoot(count, 0);
  for (int r : roots) isRoot[r] = 1;
  // Postorder numbers by an iterative search.
  std::vector<int> order;  // postorder
  order.reserve(count);
  std::vector<int> postNumber(count, -1);
  std::vector<char> seen(count, 0);
  std::vector<std::pair<int, int>> stack;
  seen[0] = 1;
  for (int r : roots) {
    if (seen[r]) continue;
    seen[r] = 1;
    stack.emplace_back(r, 0);
    while (!stack.empty()) {
      auto& top = stack.back();
      int x = top.first;
      if (top.second < refs.getRefCount(x)) {
        int t = refs.getRef(x, top.second++);
        if (t != 0 && !seen[t] && !isRoot[t]) {
          seen[t] = 1;
          stack.emplace_back(t, 0);
        }
      } else {
        postNumber[x] = static_cast<int>(order.size());
        order.push_back(x);
        stack.pop_back();
      }
    }
  }
  postNumber[0] = static_cast<int>(order.size());
  // Predecessors of reached non-roots, from reached sources.
  std::vector<int64_t> first(count + 1, 0);
  for (int x : order) {
    refs.forEachRef(x, [&](int t) {
      if (t != 0 && seen[t] && !isRoot[t]) first[t + 1]++;
    });
  }
  for (int i = 0; i < count; i++) first[i + 1] += first[i];
  std::vector<int> preds(static_cast<size_t>(first[count]));
  std::vector<int64_t> fill(first.begin(), first.end() - 1);
  for (int x : order) {
    refs.forEachRef(x, [&](int t) {
      if (t != 0 && seen[t] && !isRoot[t]) preds[fill[t]++] = x;
    });
  }
  std::vector<int> idom(count, -1);
  idom[0] = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = static_cast<int>(order.size()) - 1; i >= 0; i--) {
      int b = order[i];
      int chosen = -1;
      auto meet = [&](int p) {
        if (idom[p] < 0) return;
        if (chosen < 0) {
          chosen = p;
          return;
        }
        int a = p, c = chosen;
        while (a != c) {
          while (postNumber[a] < postNumber[c]) a = idom[a];
          while (postNumber[c] < postNumber[a]) c = idom[c];
        }
        chosen = a;
      };
      if (isRoot[b]) {
        meet(0);
      } else {
        for (int64_t k = first[b]; k < first[b + 1]; k++) meet(preds[k]);
      }
      if (idom[b] != chosen) {
        idom[b] = chosen;
        changed = true;
      }
    }
  }
  *op_seconds = seconds(start);
  return idom;
}

// The analysis as the natives run it: back references, then dominators and
// retained sizes, each under the form's call lock.
struct AnalysisTimes {
  double backReferences = 0;
  double dominators = 0;
  double retainedSizes = 0;
  double total() const { return backReferences + dominators + retainedSizes; }
};

template <typename Form>
AnalysisTimes analyse(BasicObjectStorage<Form>& s, const Heap& heap) {
  typename Form::CallLock lock;
  AnalysisTimes times;
  std::vector<uint32_t> include(static_cast<size_t>(heap.n) / 32 + 2, ~0u);
  auto t1 = std::chrono::steady_clock::now();
  computeBackReferences(s, include.data());
  times.backReferences = seconds(t1);
  auto t2 = std::chrono::steady_clock::now();
  s.liftPageLimits();
  computeDominators(s, heap.roots.data(), static_cast<int>(heap.roots.size()), include.data());
  times.dominators = seconds(t2);
  auto t3 = std::chrono::steady_clock::now();
  s.freeBucketSlots();
  s.calculateRetainedSizes();
  s.freeMarkBits();
  times.retainedSizes = seconds(t3);
  return times;
}

void printTimes(const char* form, const AnalysisTimes& t) {
  std::printf("%s: back references %.2f s, dominators %.2f s, retained sizes %.2f s, total %.2f s\n", form,
              t.backReferences, t.dominators, t.retainedSizes, t.total());
}

// The in-memory form, then the file-backed one on the same heap (the same
// seed); false when their dominators differ.
bool compareForms(int n) {
  std::vector<int> dominators;
  AnalysisTimes inMemory;
  {
    Rng rng;
    BasicObjectStorage<PagedStorageForm> s(n, true);
    Heap heap = fill(s, n, rng);
    std::printf("heap: %d objects, %lld references, %zu roots\n", n, static_cast<long long>(heap.refCount),
                heap.roots.size());
    inMemory = analyse(s, heap);
    printTimes("in memory  ", inMemory);
    dominators.resize(static_cast<size_t>(n) + 1);
    for (int o = 1; o <= n; o++) dominators[o] = s.getInt(ObjectStorage::kDominators, o);
  }
  Rng rng;
  auto made = std::chrono::steady_clock::now();
  BasicObjectStorage<FileBackedStorageForm> s(n, true);
  Heap heap = fill(s, n, rng);
  std::printf("file-backed: made and filled in %.1f s\n", seconds(made));
  int missesBefore = BigIntArray32::getPageMisses();
  AnalysisTimes fileBacked = analyse(s, heap);
  printTimes("file-backed", fileBacked);
  std::printf("file-backed: %d pages evicted from the full pool in the analysis (pool of %d pages of %d KiB); "
              "the storage's files %.0f MB\n",
              BigIntArray32::getPageMisses() - missesBefore, BigIntArray32::getPoolSize(),
              BigIntArray32::PAGE_SIZE_BYTES / 1024, double(s.getArraysSizeOnDisk()) / 1e6);
  int64_t mismatches = 0;
  for (int o = 1; o <= n; o++) {
    if (s.getInt(ObjectStorage::kDominators, o) != dominators[o]) mismatches++;
  }
  std::printf("ratio file-backed / in memory: back references %.1fx, dominators %.1fx, retained sizes %.1fx, "
              "total %.1fx\n",
              fileBacked.backReferences / inMemory.backReferences, fileBacked.dominators / inMemory.dominators,
              fileBacked.retainedSizes / inMemory.retainedSizes, fileBacked.total() / inMemory.total());
  std::printf("objects whose dominator differs between the forms: %lld\n", static_cast<long long>(mismatches));
  return mismatches == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 10000000;
  bool reference = true;
  bool fileBacked = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--objects") == 0 && i + 1 < argc) {
      n = std::atoi(argv[++i]);
    } else if (strcmp(argv[i], "--no-reference") == 0) {
      reference = false;
    } else if (strcmp(argv[i], "--file-backed") == 0) {
      fileBacked = true;
    } else {
      std::fprintf(stderr, "usage: %s [--objects N] [--no-reference | --file-backed]\n", argv[0]);
      return 2;
    }
  }
  if (n < 10000) {
    std::fprintf(stderr, "at least 10000 objects\n");
    return 2;
  }
  if (fileBacked) {
    // Its file notes go to the log file only.
    Logger::setQuietQuery([] { return true; });
    return compareForms(n) ? 0 : 1;
  }
  Rng rng;
  auto t0 = std::chrono::steady_clock::now();
  ObjectStorage s(n, true);
  Heap heap = fill(s, n, rng);
  std::printf("heap: %d objects, %lld references, %zu roots, filled in %.1f s\n", n,
              static_cast<long long>(heap.refCount), heap.roots.size(), seconds(t0));
  int64_t workspaceBytes = 8 * (int64_t(n) + 2) + 4 * (int64_t(n) / 32 + 1);
  long baseKb = statusKb("VmRSS:");
  resetPeak();

  AnalysisTimes times = analyse(s, heap);
  long peakKb = statusKb("VmHWM:");
  double ours = times.total();
  // The results land in the storage's own columns "i" and "rs", whose pages
  // the run allocates: storage, not analysis memory.
  double columnBytes = 4.0 * BigIntArray64::kPageLength *
                       (s.column(ObjectStorage::kDominators).getAllocatedPageCount() +
                        s.column(ObjectStorage::kRetainedSizes).getAllocatedPageCount());
  double extra = (double(peakKb - baseKb) * 1024 - columnBytes + double(workspaceBytes)) / n;
  printTimes("ours", times);
  std::printf("ours: memory beyond the storage: %.1f bytes/object (goal <= 60): peak growth %.0f MiB, less the result"
              " columns %.0f MiB, plus the workspace %.0f MiB\n",
              extra, double(peakKb - baseKb) / 1024, columnBytes / (1 << 20), double(workspaceBytes) / (1 << 20));
  int64_t reachedRetained = 0;
  for (int r : heap.roots) reachedRetained += s.getLong(ObjectStorage::kRetainedSizes, r);
  std::printf("ours: retained by the roots %lld bytes\n", static_cast<long long>(reachedRetained));

  if (reference) {
    resetPeak();
    long refBase = statusKb("VmRSS:");
    double refSeconds = 0;
    std::vector<int> idom = referenceDominators(s, heap.roots, &refSeconds);
    long refPeak = statusKb("VmHWM:");
    int64_t mismatches = 0;
    for (int o = 1; o <= n; o++) {
      int expected = idom[o] < 0 ? s.getInt(ObjectStorage::kDominators, o) : idom[o];
      if (idom[o] >= 0 && s.getInt(ObjectStorage::kDominators, o) != expected) mismatches++;
    }
    std::printf("reference (iterative dataflow): dominators %.2f s, %.1f bytes/object\n", refSeconds,
                double(refPeak - refBase) * 1024 / n);
    std::printf("ratio reference / ours (dominators + retained sizes): %.2f (goal > 1)\n", refSeconds / ours);
    std::printf("objects whose dominator differs from the reference: %lld\n", static_cast<long long>(mismatches));
    if (mismatches != 0) return 1;
  }
  std::printf("peak resident: %.0f MiB\n", double(statusKb("VmHWM:")) / 1024);
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    std::printf("max resident over the run: %.0f MiB\n", double(usage.ru_maxrss) / 1024);
  }
  return 0;
}
