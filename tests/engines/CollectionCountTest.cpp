// What the VM's own names of its collectors say of them (VMCollector), and
// what a count of collections that did not move proves under each.

#include "engines/VMCollector.h"

#include <gtest/gtest.h>

#include <vector>

#include "engines/CollectionCount.h"

namespace {

using Kind = VMCollector::Kind;

KVectorSafe<KString> listOf(const std::vector<const char*>& names) {
  KVectorSafe<KString> result(4);
  for (const char* name : names) result.add(KString(name));
  return result;
}

// HotSpot's names on JDK 17 and 25 (as the VM's garbage collectors' beans
// give them), and names that belong to no family or to two.
TEST(VMCollector, TheNamesTellTheCollectorsWhoseCountProvesSomething) {
  const struct {
    const char* what;
    std::vector<const char*> names;
    Kind expected;
  } cases[] = {
      {"Serial", {"Copy", "MarkSweepCompact"}, Kind::kSerialOrParallel},
      {"Parallel", {"PS MarkSweep", "PS Scavenge"}, Kind::kSerialOrParallel},
      {"G1, JDK 17", {"G1 Young Generation", "G1 Old Generation"}, Kind::kG1},
      {"G1, JDK 25", {"G1 Young Generation", "G1 Concurrent GC", "G1 Old Generation"}, Kind::kG1},
      {"ZGC, JDK 17", {"ZGC Cycles", "ZGC Pauses"}, Kind::kOther},
      {"generational ZGC", {"ZGC Minor Cycles", "ZGC Minor Pauses", "ZGC Major Cycles", "ZGC Major Pauses"},
       Kind::kOther},
      {"Shenandoah", {"Shenandoah Pauses", "Shenandoah Cycles"}, Kind::kOther},
      {"Serial beside CMS", {"Copy", "ConcurrentMarkSweep"}, Kind::kOther},
      {"Serial and G1 mixed", {"Copy", "G1 Old Generation"}, Kind::kOther},
      {"none (Epsilon)", {}, Kind::kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VMCollector::ofNames(listOf(c.names)), c.expected);
  }
}

// G1 reports every collection that frees; Serial and Parallel leave some
// unreported, which their canary finds; the others free while the program
// runs; and without the VM's reports nothing is counted that could prove.
TEST(CollectionCount, AnUnmovedCountProvesNothingFreedOnlyWhereTheCollectorAndTheCanaryAllowIt) {
  const struct {
    Kind collector;
    bool reported;
    bool canaryStands;
    bool proves;
  } cases[] = {
      {Kind::kG1, true, true, true},
      {Kind::kG1, true, false, true},
      {Kind::kSerialOrParallel, true, true, true},
      {Kind::kSerialOrParallel, true, false, false},
      {Kind::kOther, true, true, false},
      {Kind::kG1, false, true, false},
      {Kind::kSerialOrParallel, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "collector " << static_cast<int>(c.collector) << ", reported " << c.reported
                                    << ", canary " << c.canaryStands);
    EXPECT_EQ(CollectionCount::proves(c.collector, c.reported, c.canaryStands), c.proves);
  }
}

}  // namespace
