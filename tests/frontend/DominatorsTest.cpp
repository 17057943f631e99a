// Back references, dominators and retained sizes: graphs with known answers,
// then random graphs against the reference computation object by object.

#include <gtest/gtest.h>

#include <string>

#include "tests/frontend/HeapGraphFixture.h"
#include "frontend/Reachability.h"

namespace {

// One graph with its hand-computed answer; expectedIdom holds n entries, entry o-1 for object o,
// and 0 means the virtual root or not reached.
struct Case {
  const char* name;
  int n;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> roots;
  std::vector<int> excluded;
  std::vector<int> expectedIdom;  // objects 1 .. n
};

// Objects listed in excluded get their inclusion bit cleared; roots are copied as given, so
// duplicate roots reach the analysis unchanged.
HeapGraph build(const Case& c) {
  HeapGraph g(c.n);
  for (auto e : c.edges) g.edge(e.first, e.second);
  g.roots = c.roots;
  for (int x : c.excluded) g.excluded[x] = true;
  return g;
}

// Edges are (from, to) in slot order, and target 0 is a null slot. In "diamond", 4 is reached
// through 2 and through 3, so neither of them dominates it and its dominator is 1.
const Case kCases[] = {
    {"chain", 3, {{1, 2}, {2, 3}}, {1}, {}, {0, 1, 2}},
    {"diamond", 4, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, {1}, {}, {0, 1, 1, 1}},
    {"two roots share an object", 3, {{1, 3}, {2, 3}}, {1, 2}, {}, {0, 0, 0}},
    {"a referenced root keeps the virtual root", 3, {{1, 2}, {2, 3}, {3, 1}}, {1, 2}, {}, {0, 0, 2}},
    {"cycle below a root", 4, {{1, 2}, {2, 3}, {3, 4}, {4, 2}}, {1}, {}, {0, 1, 2, 3}},
    {"excluded object is not entered and not a predecessor", 4, {{1, 2}, {2, 4}, {1, 3}, {3, 4}}, {1}, {3},
     {0, 1, 0, 2}},
    // By the letter of the rules 1 would get 0 and 2 would get 3; a root
    // whose inclusion bit is clear still counts as a source.
    {"excluded root", 3, {{1, 2}, {3, 2}, {3, 1}}, {3}, {3}, {3, 3, 0}},
    // Garbage (5, unreached) refers to the live 3: 3 keeps its dominator 2.
    {"garbage referring into the live graph", 5, {{1, 2}, {2, 3}, {5, 3}}, {1}, {}, {0, 1, 2, 0, 0}},
    {"no roots", 3, {{1, 2}, {2, 3}}, {}, {}, {0, 0, 0}},
    {"duplicate roots and slots, null slots", 4, {{1, 0}, {1, 2}, {1, 2}, {2, 3}, {3, 4}, {2, 4}}, {1, 1}, {},
     {0, 1, 2, 2}},
    {"self reference", 2, {{1, 1}, {1, 2}, {2, 2}}, {1}, {}, {0, 1}},
};

class DominatorCases : public ::testing::TestWithParam<Case> {};

// Each object is checked twice, against the hand answer and against the dataflow reference;
// retained sizes are compared with the reference only.
TEST_P(DominatorCases, DominatorsAndRetainedSizesMatchTheExpectationAndTheReference) {
  const Case& c = GetParam();
  HeapGraph g = build(c);
  std::unique_ptr<ObjectStorage> s = g.analyse();
  ReferenceAnswer ref = referenceDominators(g);
  for (int o = 1; o <= c.n; o++) {
    EXPECT_EQ(c.expectedIdom[o - 1], s->getInt(ObjectStorage::kDominators, o)) << "object " << o;
    EXPECT_EQ(ref.idom[o], s->getInt(ObjectStorage::kDominators, o)) << "reference, object " << o;
    EXPECT_EQ(ref.retained[o], s->getLong(ObjectStorage::kRetainedSizes, o)) << "retained, object " << o;
  }
  // After the whole analysis the storage holds no back-reference table.
  EXPECT_EQ(nullptr, s->getBackRefTable());
}

// Test names may hold only letters, digits and underscores, so spaces and other characters of the
// case name become '_'.
INSTANTIATE_TEST_SUITE_P(Graphs, DominatorCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; p++) name += isalnum(*p) ? *p : '_';
                           return name;
                         });

// In a chain each object dominates the next, so object 1 retains 10+20+30 = 60, object 2 retains
// 20+30 = 50, and object 3 retains only its own 30.
TEST(Dominators, ChainRetainedSizesFromShallowSizes) {
  HeapGraph g(3);
  g.edge(1, 2);
  g.edge(2, 3);
  g.sizes = {0, 10, 20, 30};
  g.roots = {1};
  std::unique_ptr<ObjectStorage> s = g.analyse();
  EXPECT_EQ(60, s->getLong(ObjectStorage::kRetainedSizes, 1));
  EXPECT_EQ(50, s->getLong(ObjectStorage::kRetainedSizes, 2));
  EXPECT_EQ(30, s->getLong(ObjectStorage::kRetainedSizes, 3));
}

// Object 7 is referred to from 4 (twice), 6, 2 and the excluded 5. The table lists 2, 4, 4, 6:
// ascending, once per slot, and without 5 because excluded objects are not recorded as sources.
TEST(BackReferences, SourcesAscendOncePerSlotAndOnlyIncluded) {
  HeapGraph g(8);
  g.edge(4, 7);
  g.edge(4, 7);
  g.edge(6, 7);
  g.edge(2, 7);
  g.edge(5, 7);
  g.excluded[5] = true;
  std::unique_ptr<ObjectStorage> s = g.makeStorage();
  std::vector<uint32_t> include = g.includeBits();
  computeBackReferences(*s, include.data());
  std::vector<int> sources;
  s->getBackRefTable()->forEachRef(7, [&](int o) { sources.push_back(o); });
  EXPECT_EQ((std::vector<int>{2, 4, 4, 6}), sources);
  EXPECT_EQ(0, s->getBackRefTable()->getRefCount(3));
}

TEST(Dominators, RandomGraphsMatchTheReferenceObjectByObject) {
  // A fixed seed keeps every round reproducible; graph sizes cycle through 2 .. 61 objects.
  std::mt19937 rng(20261213);
  for (int round = 0; round < 400; round++) {
    HeapGraph g = randomGraph(rng, 2 + round % 60);
    std::unique_ptr<ObjectStorage> s = g.analyse();
    ReferenceAnswer ref = referenceDominators(g);
    for (int o = 1; o <= g.n; o++) {
      // ASSERT ends the test at the first mismatch, naming its round and object.
      ASSERT_EQ(ref.idom[o], s->getInt(ObjectStorage::kDominators, o)) << "round " << round << " object " << o;
      ASSERT_EQ(ref.retained[o], s->getLong(ObjectStorage::kRetainedSizes, o)) << "round " << round << " object " << o;
    }
  }
}

// The edge from n back to the root 1 does not give 1 a real dominator. Each object is dominated by
// its predecessor in the list, and with unit sizes object 1 retains all n objects.
TEST(Dominators, DeepChainNeedsNoDeepStack) {
  // A linked list a million long: the search and the compression must not
  // recurse per object (the default 8 MiB stack would not survive it).
  const int n = 1000000;
  HeapGraph g(n);
  for (int o = 1; o < n; o++) g.edge(o, o + 1);
  g.edge(n, 1);
  g.roots = {1};
  for (int o = 1; o <= n; o++) g.sizes[o] = 1;
  std::unique_ptr<ObjectStorage> s = g.analyse();
  EXPECT_EQ(0, s->getInt(ObjectStorage::kDominators, 1));
  EXPECT_EQ(n - 1, s->getInt(ObjectStorage::kDominators, n));
  EXPECT_EQ(n, s->getLong(ObjectStorage::kRetainedSizes, 1));
  EXPECT_EQ(1, s->getLong(ObjectStorage::kRetainedSizes, n));
}

// Retained sets and reachability.

struct SetCase {
  const char* name;
  std::vector<std::pair<int, int>> edges;
  std::vector<int> set;
  std::vector<int> filteredOut;
  std::vector<int> expected;  // among objects 1 .. 4
};

// Each case runs twice, once with the set passed only as a list and once with its bits as well;
// one 32-bit word covers objects 0 .. 4.
TEST(Reachability, RetainedSetsByListAndByBits) {
  const SetCase cases[] = {
      {"path through the set", {{1, 2}, {2, 3}, {1, 4}}, {2}, {}, {2, 3}},
      {"other way round", {{1, 2}, {2, 3}, {1, 4}, {4, 3}}, {2}, {}, {2}},
      {"outside the filter", {{1, 2}, {2, 3}}, {2}, {3}, {2, 4}},  // 4: unreachable
  };
  for (const SetCase& c : cases) {
    HeapGraph g(4);
    for (auto e : c.edges) g.edge(e.first, e.second);
    std::unique_ptr<ObjectStorage> s = g.makeStorage(false);
    // The filter starts with every bit set, and the bits of the filtered-out objects are cleared.
    std::vector<uint32_t> filter(1, ~0u);
    for (int x : c.filteredOut) filter[0] &= ~(1u << x);
    std::vector<uint32_t> setBits(1, 0);
    for (int x : c.set) setBit(setBits.data(), x);
    int roots[] = {1};
    for (bool asBits : {false, true}) {
      // The result is prefilled with a nonzero pattern, so any bit the call fails to overwrite
      // would show up in got.
      std::vector<uint32_t> result(1, 0xdeadbeef);
      Reachability(*s).retainedSet(asBits ? setBits.data() : nullptr, c.set.data(), static_cast<int>(c.set.size()),
                                   roots, 1, filter.data(), result.data(), 1);
      std::vector<int> got;
      for (int o = 0; o <= 4; o++) {
        if (isBitSet(result.data(), o)) got.push_back(o);
      }
      EXPECT_EQ(c.expected, got) << c.name << (asBits ? " (bits)" : " (list)");
    }
  }
}

// Marking from 3 follows 3→4→5 and stops at 3 on the cycle back, setting bits 3, 4 and 5. With the
// default sizes of 8·o the sum is 8·12 = 96, and a set holding only object 0 sums to 0.
TEST(Reachability, MarkingStopsAtMarkedObjectsAndSumsSizes) {
  HeapGraph g(5);
  g.edge(3, 4);
  g.edge(4, 5);
  g.edge(4, 3);
  std::unique_ptr<ObjectStorage> s = g.makeStorage(false);
  std::vector<uint32_t> bits(1, 0);
  Reachability reach(*s);
  reach.markReachable(3, bits.data());
  EXPECT_EQ((1u << 3) | (1u << 4) | (1u << 5), bits[0]);
  EXPECT_EQ(8 * (3 + 4 + 5), reach.sumShallowSizes(bits.data()));
  std::vector<uint32_t> zeroOnly(1, 1u);
  EXPECT_EQ(0, reach.sumShallowSizes(zeroOnly.data()));
}

}  // namespace
