/*
 * Tests for the global probe registry in Probes. They cover registration through addProbes,
 * replacement of an already registered class, duplicates within one request, removal by dotted
 * class name, and listing the top probe classes by kind. Each test starts and ends with an empty
 * registry through RegistryTest. The helpers build bare descriptors that carry only an internal
 * class name and a status, submit them as one ProbeCreationResult, and snapshot the registry as
 * "name=status" strings.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ProbeTestSupport.h"

namespace {

// Heap-allocated because ownership passes to the result and then to the registry. The strict case
// shows the result deleting the descriptors it rejects.
ProbeDescriptor* makeDescriptor(const char* internalName, PROBE_STATUS status) {
  KVectorSafe<KString> none(1);
  ProbeDescriptor* d = new ProbeDescriptor(KString(internalName), KString(), KString(), KString(), nullptr, nullptr,
                                           nullptr, false, false, KString(), KString(), none);
  d->myStatus = status;
  return d;
}

// Keeps registry order and prints the status as its integer. In these tests PROBE_ACTIVE shows as
// 0, PROBE_NEW as 1, and a removed, still-registered probe as 2.
std::vector<std::string> registered() {
  std::vector<std::string> names;
  for (int i = 0; i < Probes::ourProbeDescriptors.size(); i++) {
    const ProbeDescriptor* d = Probes::ourProbeDescriptors.get(i);
    names.push_back(std::string(d->myClassName.c_str()) + "=" + std::to_string(d->myStatus));
  }
  return names;
}

// Registers the names as one request; returns the request's messages.
std::vector<std::string> add(std::initializer_list<const char*> names, PROBE_STATUS status, bool strict = false) {
  ProbeCreationResult result(strict);
  for (const char* name : names) {
    result.myDescriptors.add(makeDescriptor(name, status));
  }
  Probes::addProbes(&result);
  return messagesOf(result);
}

// Seeds the vector with an entry no expectation contains, so every expected list also proves that
// getTopProbeClasses clears the vector before filling it.
std::vector<std::string> top(int kind) {
  KVectorSafe<KString> classes(4);
  classes.add(KString("left over"));
  Probes::getTopProbeClasses(&classes, kind);
  return toStrings(classes);
}

const char* const REPLACED = "Warning: probe class a/A: probe class with such name already registered and will be replaced";

}  // namespace

class ProbeRegistry : public RegistryTest {};

// Trace: a/A and b/B register as active. Re-adding a/A as new warns, drops the old entry, and
// appends the new one after b/B, so the order becomes b/B, a/A, c/C.
TEST_F(ProbeRegistry, ReplacementGoesLastInNormalModeAndNowhereInStrictMode) {
  EXPECT_TRUE(add({"a/A", "b/B"}, PROBE_ACTIVE).empty());
  EXPECT_EQ((std::vector<std::string>{REPLACED}), add({"a/A", "c/C"}, PROBE_NEW));
  EXPECT_EQ((std::vector<std::string>{"b/B=0", "a/A=1", "c/C=1"}), registered());

  // Strict: the warning keeps the whole request out (the result deletes it).
  EXPECT_EQ((std::vector<std::string>{REPLACED}), add({"d/D", "a/A"}, PROBE_ACTIVE, true));
  EXPECT_EQ((std::vector<std::string>{"b/B=0", "a/A=1", "c/C=1"}), registered());
}

// The first a/A is dropped without a message. The result list shrinks to two entries with the
// later descriptor in the slot after b/B, and that same pointer is the one registered.
TEST_F(ProbeRegistry, OneClassTwiceInARequestKeepsTheLaterDescriptor) {
  ProbeCreationResult result(false);
  ProbeDescriptor* later = makeDescriptor("a/A", PROBE_NEW);
  result.myDescriptors.add(makeDescriptor("a/A", PROBE_NEW));
  result.myDescriptors.add(makeDescriptor("b/B", PROBE_NEW));
  result.myDescriptors.add(later);
  Probes::addProbes(&result);
  EXPECT_TRUE(messagesOf(result).empty());
  ASSERT_EQ(2, result.myDescriptors.size());
  EXPECT_EQ(later, result.myDescriptors.get(1));
  EXPECT_EQ((std::vector<std::string>{"b/B=1", "a/A=1"}), registered());
  EXPECT_EQ(later, Probes::ourProbeDescriptors.get(1));
  result.logRegisteredProbeClasses();  // reads only descriptors that live on
}

// "p.Top" matches p/Top and the '$'-nested classes but not p/Topmost. Active matches stay
// registered with status 2, while the new p/Top$New leaves the registry at once, though it is
// still listed as removed.
TEST_F(ProbeRegistry, RemoveTakesNestedProbesAndDropsNewOnesAtOnce) {
  add({"p/Top", "p/Top$Inner", "p/Topmost", "q/Other"}, PROBE_ACTIVE);
  add({"p/Top$New"}, PROBE_NEW);
  KVectorSafe<KString> removed(4);
  EXPECT_FALSE(Probes::removeProbes(KString("no.Such"), &removed));
  EXPECT_TRUE(removed.empty());

  EXPECT_TRUE(Probes::removeProbes(KString("p.Top"), &removed));
  EXPECT_EQ((std::vector<std::string>{"p/Top", "p/Top$Inner", "p/Top$New"}), toStrings(removed));
  EXPECT_EQ((std::vector<std::string>{"p/Top=2", "p/Top$Inner=2", "p/Topmost=0", "q/Other=0"}), registered());

  // Removed again before a retransformation: listed and reported again.
  removed.clear();
  EXPECT_TRUE(Probes::removeProbes(KString("p.Top$Inner"), &removed));
  EXPECT_EQ((std::vector<std::string>{"p/Top$Inner"}), toStrings(removed));

  // Only new probes: nothing for the loaded classes to lose.
  add({"n/New"}, PROBE_NEW);
  removed.clear();
  // Returns false because no loaded class needs retransforming, yet the name is still listed.
  // Dropping n/New leaves the four earlier entries.
  EXPECT_FALSE(Probes::removeProbes(KString("n.New"), &removed));
  EXPECT_EQ((std::vector<std::string>{"n/New"}), toStrings(removed));
  EXPECT_EQ(4, Probes::ourProbeDescriptors.size());
}

// Kind 0 lists the built-in probes (a nullptr-terminated array of dotted names) only while none of
// them is registered. Kind 1 lists registered top-level classes in dotted form, skipping nested
// u/User$One and u/User$Two, the new w/New and the removed v/Pending. Any other kind yields
// nothing.
TEST_F(ProbeRegistry, TopProbeClassesByKind) {
  std::vector<std::string> builtIns;
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
    builtIns.push_back(Probes::ourBuiltInProbes[i]);
  }
  EXPECT_EQ(builtIns, top(0));
  EXPECT_TRUE(top(1).empty());

  for (const std::string& name : builtIns) {
    std::string internalName = name;
    std::replace(internalName.begin(), internalName.end(), '.', '/');
    add({internalName.c_str()}, PROBE_ACTIVE);
  }
  add({"u/User$One", "u/User", "u/User$Two", "v/Pending"}, PROBE_ACTIVE);
  add({"w/New"}, PROBE_NEW);
  KVectorSafe<KString> removed(1);
  Probes::removeProbes(KString("v.Pending"), &removed);

  EXPECT_TRUE(top(0).empty());
  std::vector<std::string> expected = builtIns;
  expected.push_back("u.User");
  EXPECT_EQ(expected, top(1));
  EXPECT_TRUE(top(2).empty());
  EXPECT_TRUE(top(-1).empty());
}
