// The option processmemorytelemetry on Windows, from the option string to
// the telemetry rows: with it, columns 3 and 4 of a sample hold the
// process's working set and page-file usage as the system counts them
// (KiB); without it, what the Java side passed. There is no JVM here: the
// options switch the sample's thread states off (disablestacktelemetry), so
// the JVMTI environment, a table of null functions, is never called.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "agent/Agent.h"
#include "agent/Options.h"
#include "database/DB.h"
#include "engines/TelemetrySamples.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KVector.h"
#include "foundation/PlatformServices.h"

namespace {

TEST(ProcessMemoryTelemetry, TheOptionPutsTheSystemsCountersInColumnsThreeAndFour) {
  static jvmtiInterface_1_ functions;
  static _jvmtiEnv jvmti;
  jvmti.functions = &functions;
  ourJVMTI = &jvmti;
  DB::createAndInitializeDB(-1, -1, "", nullptr);
  KVector<jint> properties(1), columns(kTelemetryColumnCount), none(1);
  for (int c = 0; c < kTelemetryColumnCount; c++) columns.add(c + 31);
  const struct Case {
    const char* options;
    bool counters;
  } cases[] = {
      {"disablestacktelemetry", false},
      {"processmemorytelemetry,disablestacktelemetry", true},
      {"disablestacktelemetry", false},  // handed down again: the values Java passed return
  };
  for (const Case& c : cases) {
    Options options;
    ASSERT_TRUE(parseAgentOptions(options, c.options)) << c.options;
    handOptionsDown(options);
    int64_t workingSet[2] = {0, 0};
    int64_t pageFile[2] = {0, 0};
    ASSERT_TRUE(getProcessMemoryKiB(&workingSet[0], &pageFile[0]));
    const int index = ourDB->telemetryTable->getIndexPool().peekNextIndex();
    storeTelemetrySample(nullptr, properties, columns, none, none);
    ASSERT_TRUE(getProcessMemoryKiB(&workingSet[1], &pageFile[1]));
    const TelemetryRecord* record = ourDB->telemetryTable->findRecord(index);
    ASSERT_NE(nullptr, record) << c.options;
    if (c.counters) {
      // Read between the two readings around the sample, which itself
      // touches a few KiB: 1 MiB either way is room enough, and far from
      // the 33 and 34 Java passed.
      const int64_t slack = 1024;
      EXPECT_GE(record->columns[2], std::min(workingSet[0], workingSet[1]) - slack) << c.options;
      EXPECT_LE(record->columns[2], std::max(workingSet[0], workingSet[1]) + slack) << c.options;
      EXPECT_GE(record->columns[3], std::min(pageFile[0], pageFile[1]) - slack) << c.options;
      EXPECT_LE(record->columns[3], std::max(pageFile[0], pageFile[1]) + slack) << c.options;
      EXPECT_GT(record->columns[2], 2 * slack) << c.options;
    } else {
      EXPECT_EQ(33, record->columns[2]) << c.options;
      EXPECT_EQ(34, record->columns[3]) << c.options;
    }
    EXPECT_EQ(32, record->columns[1]) << c.options;
    EXPECT_EQ(35, record->columns[4]) << c.options;
    EXPECT_EQ(-1, record->columns[13]) << c.options << ": no thread states without stack telemetry";
  }
}

}  // namespace
