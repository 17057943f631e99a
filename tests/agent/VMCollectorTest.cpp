// Whether the VM's collector frees only in the pauses it reports, as the
// start-up tells it from the command line and the environment's options:
// true only where nothing it cannot read may choose another collector.

#include "agent/VMCollector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The VM name most cases pass; three cases swap in another name to check the name's own effect.
constexpr const char* kHotSpot = "OpenJDK 64-Bit Server VM";

// Turns the case's words into the command line the checker reads; element 0 is the program that
// started the VM.
KVectorSafe<KString> commandLine(const std::vector<const char*>& words) {
  KVectorSafe<KString> result(8);
  for (const char* word : words) result.add(KString(word));
  return result;
}

// Only the VM's default choice, G1 and Serial count as freeing only in pauses; ZGC and Shenandoah
// do not. So does nothing the checker cannot read through: an @argfile, a -XX:Flags or
// -XX:VMOptionsFile file (on the command line or in the environment), a program other than a
// launcher, an empty command line, or a VM of another name.
TEST(VMCollector, OnlyACollectorThatFreesInItsPausesAndNothingUnreadCountsAsOne) {
  const struct {
    const char* what;
    const char* vmName;
    std::vector<const char*> arguments;
    const char* toolOptions;  // JAVA_TOOL_OPTIONS
    bool expected;
  } cases[] = {
      {"the VM's own choice", kHotSpot, {"/usr/bin/java", "-cp", "classes", "Main"}, nullptr, true},
      {"G1 named", "Java HotSpot(TM) 64-Bit Server VM", {"java", "-XX:+UseG1GC", "Main"}, nullptr, true},
      {"Serial, Windows launcher", kHotSpot, {"C:\\jdk\\bin\\javaw.exe", "-XX:+UseSerialGC", "Main"}, nullptr, true},
      {"ZGC", kHotSpot, {"java", "-XX:+UseZGC", "Main"}, nullptr, false},
      {"generational ZGC", kHotSpot, {"java", "-XX:+UseZGC", "-XX:+ZGenerational", "Main"}, nullptr, false},
      {"Shenandoah", kHotSpot, {"java", "-XX:+UseShenandoahGC", "-jar", "app.jar"}, nullptr, false},
      {"ZGC in the environment", kHotSpot, {"java", "Main"}, "-Xmx1g -XX:+UseZGC", false},
      {"an argument file", kHotSpot, {"java", "@options.txt", "Main"}, nullptr, false},
      {"an argument file in the environment", kHotSpot, {"java", "Main"}, "@more.txt", false},
      {"a flags file", kHotSpot, {"java", "-XX:Flags=.hotspotrc", "Main"}, nullptr, false},
      {"a VM options file", kHotSpot, {"java", "-XX:VMOptionsFile=vm.opts", "Main"}, nullptr, false},
      {"a VM another program started", kHotSpot, {"/opt/app/bin/server", "--port", "80"}, nullptr, false},
      {"no command line", kHotSpot, {}, nullptr, false},
      {"another VM", "Eclipse OpenJ9 VM", {"java", "Main"}, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the first slot of the environment's options is filled here; the other two stay null in
    // every case.
    EXPECT_EQ(collectorFreesOnlyInPauses(c.vmName, commandLine(c.arguments), {c.toolOptions, nullptr, nullptr}),
              c.expected);
  }
}

}  // namespace
