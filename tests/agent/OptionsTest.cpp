#include "agent/Options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "tests/agent/UsageText.h"

namespace {

const char* const kOSGi = "com.corvane.probes.builtin.OSGiFelixSupport";
const char* const kBuiltIns[] = {
    "com.corvane.probes.builtin.AWTEvents",         "com.corvane.probes.builtin.Databases",
    "com.corvane.probes.builtin.FileStreams",       "com.corvane.probes.builtin.FileChannels",
    "com.corvane.probes.builtin.RandomAccessFiles", "com.corvane.probes.builtin.Servlets",
    "com.corvane.probes.builtin.Sockets",           "com.corvane.probes.builtin.Threads",
};

KVectorSafe<KString> arguments(std::vector<const char*> values) {
  KVectorSafe<KString> result(10);
  for (const char* v : values) {
    result.add(KString(v));
  }
  return result;
}

std::vector<std::string> probes(const Options& o) {
  std::vector<std::string> result;
  for (int i = 0; i < o.myProbes.size(); i++) {
    result.push_back(o.myProbes.get(i).c_str());
  }
  return result;
}

std::vector<std::string> defaultProbes() {
  std::vector<std::string> result(std::begin(kBuiltIns), std::end(kBuiltIns));
  result.push_back(kOSGi);
  return result;
}

// Runs the start-up step (parse, then the telemetry switches) with a fresh
// Options (the program alone as command line) and the start-up value of
// ourStatus; keeps what was printed on standard output and standard error.
struct Parsed {
  std::unique_ptr<Options> options;
  bool ok;
  std::string out;
  std::string err;
};

Parsed parse(const char* text, std::vector<const char*> vmArguments = {"java"}) {
  ourStatus = INITIAL_STATUS;
  Parsed p;
  p.options.reset(new Options(arguments(vmArguments)));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  p.ok = parseAgentOptions(*p.options, text);
  p.err = testing::internal::GetCapturedStderr();
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// A directory of this test's own, made afresh: the dir= cases name paths
// below it.
std::string scratchDirectory() {
  static std::string made;
  if (made.empty()) {
    std::string pattern = testing::TempDir() + "cvp-options-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    made = mkdtemp(name.data());
    std::FILE* file = std::fopen((made + "/file").c_str(), "w");
    std::fclose(file);
    mkdir((made + "/dir").c_str(), 0700);
    mkdir((made + "/readonly").c_str(), 0500);
  }
  return made;
}

// text with every "@" replaced by the scratch directory.
std::string atScratch(const std::string& text) {
  std::string result;
  for (char c : text) {
    result += c == '@' ? scratchDirectory() : std::string(1, c);
  }
  return result;
}

class OptionsTest : public testing::Test {
protected:
  void SetUp() override {
    ourIsIBM = false;
    ourIsJRockit = false;
  }
  void TearDown() override {
    ourIsIBM = false;
    ourIsJRockit = false;
    ourStatus = INITIAL_STATUS;
  }
};

struct Accepted {
  const char* options;
  std::function<void(const Options&)> check;
};

TEST_F(OptionsTest, AcceptedOptionsSetTheirFields) {
  const std::vector<Accepted> cases = {
      {nullptr,
       [](const Options& o) {
         EXPECT_FALSE(o.mySampling);
         EXPECT_FALSE(o.myTracing);
         EXPECT_EQ(o.myRecordEach, 10);
         EXPECT_EQ(o.mySizeLimit, 1048576);
         EXPECT_EQ(o.myTelemetryRecordLimit, 3600);
         EXPECT_EQ(o.myProbeTableLengthLimit, 20000);
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, -1);
         EXPECT_EQ(o.mySamplingPeriodMs, 20);
         EXPECT_EQ(o.myTelemetryPeriodMs, 1000);
         EXPECT_EQ(o.myPort, -1);
         EXPECT_EQ(o.myIDEPort, -1);
         EXPECT_EQ(o.myDelay, 0);
         EXPECT_EQ(o.myListenHost, nullptr);
         EXPECT_EQ(probes(o), defaultProbes());
         EXPECT_EQ(ourStatus, 0x600);
       }},
      {"", [](const Options& o) { EXPECT_EQ(probes(o), defaultProbes()); }},
      {",,tracing,", [](const Options& o) { EXPECT_TRUE(o.myTracing); }},
      {"sampling,noj2ee,monitors,quiet,onlylocal,handlebadtimes,oldibm,processmemorytelemetry,withdebugger",
       [](const Options& o) {
         EXPECT_TRUE(o.mySampling);
         EXPECT_TRUE(o.myNoJ2EE);
         EXPECT_TRUE(o.myMonitors);
         EXPECT_TRUE(o.myQuiet);
         EXPECT_TRUE(o.myOnlyLocal);
         EXPECT_TRUE(o.myHandleBadTimes);
         EXPECT_TRUE(o.myOldIBM);
         EXPECT_TRUE(o.myProcessMemoryTelemetry);
         EXPECT_TRUE(o.myWithDebugger);
         EXPECT_FALSE(o.myDisableJ2EE);
       }},
      {"disablecounts,disablenatives,disablej2ee,disableoomedumper,probewarningsaserrors",
       [](const Options& o) {
         EXPECT_TRUE(o.myDisableTracing);
         EXPECT_TRUE(o.myDisableNatives);
         EXPECT_TRUE(o.myDisableJ2EE);
         EXPECT_TRUE(o.myNoJ2EE);
         EXPECT_TRUE(o.myDisableOOMEDumper);
         EXPECT_TRUE(o.myProbeWarningsAsErrors);
         EXPECT_FALSE(o.myDisableAlloc);
       }},
      {"disableall",
       [](const Options& o) {
         EXPECT_TRUE(o.myDisableAlloc && o.myDisableTracing && o.myDisableNatives && o.myDisableJ2EE && o.myNoJ2EE);
         EXPECT_EQ(probes(o), std::vector<std::string>{kOSGi});
         EXPECT_EQ(ourStatus, 0);
       }},
      {"disableexceptiontelemetry", [](const Options&) { EXPECT_EQ(ourStatus, 512); }},
      {"disablestacktelemetry", [](const Options&) { EXPECT_EQ(ourStatus, 1024); }},
      {"builtinprobes=none", [](const Options& o) { EXPECT_EQ(probes(o), std::vector<std::string>{kOSGi}); }},
      {"builtinprobes=none,builtinprobes=all",
       [](const Options& o) {
         std::vector<std::string> expected{kOSGi};
         expected.insert(expected.end(), std::begin(kBuiltIns), std::end(kBuiltIns));
         EXPECT_EQ(probes(o), expected);
       }},
      {"probe=.Servlets",
       [](const Options& o) {
         std::vector<std::string> expected = defaultProbes();
         expected.erase(expected.begin() + 5);
         expected.push_back("com.corvane.probes.builtin.Servlets");
         EXPECT_EQ(probes(o), expected);
       }},
      {"probe=.Unknown,probe=com.x.P,probe=.Unknown",
       [](const Options& o) {
         std::vector<std::string> expected = defaultProbes();
         expected.push_back("com.x.P");
         expected.push_back(".Unknown");
         EXPECT_EQ(probes(o), expected);
       }},
      {"probeclasspath=/a:/b,probeclasspath=/c,probebootclasspath=/boot",
       [](const Options& o) {
         ASSERT_EQ(o.myProbeClassPath.size(), 2);
         EXPECT_STREQ(o.myProbeClassPath.get(0).c_str(), "/a:/b");
         EXPECT_STREQ(o.myProbeClassPath.get(1).c_str(), "/c");
         ASSERT_EQ(o.myProbeBootClassPath.size(), 1);
         EXPECT_STREQ(o.myProbeBootClassPath.get(0).c_str(), "/boot");
       }},
      {"probetablelengthlimit=5", [](const Options& o) { EXPECT_EQ(o.myProbeTableLengthLimit, 5); }},
      {"periodicmem=30",
       [](const Options& o) {
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, 30);
         EXPECT_EQ(o.myPeriodicSnapshotType, 1);
       }},
      {"periodichprof=40",
       [](const Options& o) {
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, 40);
         EXPECT_EQ(o.myPeriodicSnapshotType, 17);
       }},
      {"periodicmem=30,periodicperf=50",
       [](const Options& o) {
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, 50);
         EXPECT_EQ(o.myPeriodicSnapshotType, 0);
       }},
      {"alloceach=3",
       [](const Options& o) {
         EXPECT_TRUE(o.myStartAllocationRecording && o.myRecordEachEnabled);
         EXPECT_EQ(o.myRecordEach, 3);
         EXPECT_FALSE(o.mySizeLimitEnabled);
       }},
      {"allocsizelimit=0",
       [](const Options& o) {
         EXPECT_TRUE(o.myStartAllocationRecording && o.mySizeLimitEnabled);
         EXPECT_EQ(o.mySizeLimit, 0);
         EXPECT_FALSE(o.myRecordEachEnabled);
       }},
      {"port=65535", [](const Options& o) { EXPECT_EQ(o.myPort, 65535); }},
      {"port=1,port=2", [](const Options& o) { EXPECT_EQ(o.myPort, 2); }},
      {"listen=10.0.0.1:7000",
       [](const Options& o) {
         EXPECT_EQ(o.myPort, 7000);
         EXPECT_STREQ(o.myListenHost, "10.0.0.1");
       }},
      {"listen=7000",
       [](const Options& o) {
         EXPECT_EQ(o.myPort, 7000);
         EXPECT_EQ(o.myListenHost, nullptr);
       }},
      {"listen=::1:8849",
       [](const Options& o) {
         EXPECT_EQ(o.myPort, 8849);
         EXPECT_STREQ(o.myListenHost, "::1");
       }},
      {"debug=insttimes,debug=findclass",
       [](const Options& o) {
         EXPECT_TRUE(o.isDebug("insttimes"));
         EXPECT_TRUE(o.isDebug("findclass"));
         EXPECT_FALSE(o.isDebug("insttimes2"));
         EXPECT_FALSE(o.isDebug("inst"));
       }},
      {"debug=insttimes2", [](const Options& o) { EXPECT_FALSE(o.isDebug("insttimes")); }},
      {"specialstartup", [](const Options& o) { EXPECT_EQ(o.myDelay, 1); }},
      {"delay=-1", [](const Options& o) { EXPECT_EQ(o.myDelay, -1); }},
      {"delay=2500", [](const Options& o) { EXPECT_EQ(o.myDelay, 2500); }},
      {"telemetrylimit=2,telemetryperiod=500", [](const Options& o) { EXPECT_EQ(o.myTelemetryRecordLimit, 14400); }},
      {"telemetryperiod=0", [](const Options& o) { EXPECT_EQ(o.myTelemetryRecordLimit, 3600); }},
      {"telemetrylimit=1000000,telemetryperiod=1",
       [](const Options& o) { EXPECT_EQ(o.myTelemetryRecordLimit, 2147483647); }},
      {"onexit=memory,onexit=snapshot",
       [](const Options& o) {
         EXPECT_TRUE(o.myOnExitMemory);
         EXPECT_TRUE(o.myOnExitSnapshot);
       }},
      {"usedmem=50", [](const Options& o) { EXPECT_EQ(o.myUsedMemThreshold, 50); }},
      {"usedmem=90", [](const Options& o) { EXPECT_EQ(o.myUsedMemThreshold, 90); }},
      {"dir=/var/tmp,dir=/tmp,tmpdir=/t,sessionname=S,profileruipath=/ui,ideport=9",
       [](const Options& o) {
         EXPECT_STREQ(o.mySnapshotDir, "/tmp");
         EXPECT_STREQ(o.myTmpDir, "/t");
         EXPECT_STREQ(o.mySessionName, "S");
         EXPECT_STREQ(o.myProfilerUIPath, "/ui");
         EXPECT_EQ(o.myIDEPort, 9);
       }},
      {"tracing,filters=CVPQUOTED4142",
       [](const Options& o) {
         EXPECT_STREQ(o.myFilters, "AB");
         EXPECT_EQ(o.myWallTimeSpec, nullptr);
       }},
      {"sampling,walltimespec=w.txt", [](const Options& o) { EXPECT_STREQ(o.myWallTimeSpec, "w.txt"); }},
      {"samplingperiod=5", [](const Options& o) { EXPECT_EQ(o.mySamplingPeriodMs, 5); }},
      {"samplingperiod=1,allocsizelimit=0,ideport=-7,usedmem=+60",
       [](const Options& o) {
         EXPECT_EQ(o.mySamplingPeriodMs, 1);
         EXPECT_EQ(o.mySizeLimit, 0);
         EXPECT_EQ(o.myIDEPort, -7);
         EXPECT_EQ(o.myUsedMemThreshold, 60);
       }},
      {"tracing,alloceach=2",
       [](const Options& o) {
         EXPECT_TRUE(o.myTracing);
         EXPECT_TRUE(o.myStartAllocationRecording);
       }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.options == nullptr ? "(null)" : c.options);
    Parsed p = parse(c.options);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
    c.check(*p.options);
  }
}

// dir= names where the exit snapshot goes, made when missing: one that can
// never take it is refused at once, not when the application ends.
TEST_F(OptionsTest, TheSnapshotDirectoryIsOneThatExistsOrCanBeMadeAndIsWritable) {
  struct DirectoryCase {
    std::string item;
    const char* reason;  // null: taken
    bool needsNonRoot;
  };
  const std::vector<DirectoryCase> cases = {
      {"dir=@/dir", nullptr, false},
      {"dir=@/dir/", nullptr, false},
      {"dir=@/new/deeper", nullptr, false},  // made at exit, level by level
      {"dir=relative-below-the-working-directory", nullptr, false},
      {"dir=", nullptr, false},  // the default directory
      {"dir=@/file", "@/file is not a directory", false},
      {"dir=@/file/", "@/file/ cannot be made: @/file is not a directory", false},
      {"dir=@/file/sub", "@/file/sub cannot be made: @/file is not a directory", false},
      {"dir=/dev/null", "/dev/null is not a directory", false},
      {"dir=@/readonly", "@/readonly cannot be written to (Permission denied)", true},
      {"dir=@/readonly/sub", "@/readonly/sub cannot be made: @/readonly cannot be written to (Permission denied)",
       true},
  };
  for (const DirectoryCase& c : cases) {
    const std::string item = atScratch(c.item);
    SCOPED_TRACE(item);
    if (c.needsNonRoot && geteuid() == 0) {
      continue;  // root writes into any directory of a writable file system
    }
    Parsed p = parse(item.c_str());
    EXPECT_EQ(p.ok, c.reason == nullptr);
    if (c.reason == nullptr) {
      EXPECT_EQ(p.err, "");
      continue;
    }
    EXPECT_NE(p.err.find("Cannot start: invalid option: 'dir' value is invalid: " + item + ": " + atScratch(c.reason) +
                         "; 'dir' takes a directory that exists or can be made, and that this user can write to\n"),
              std::string::npos)
        << p.err;
  }
}

struct Refused {
  const char* options;
  const char* message;
};

TEST_F(OptionsTest, RefusedOptionsPrintTheReasonAndTheUsageOnStandardError) {
  const std::vector<Refused> cases = {
      {"bogus", "bogus"},
      {"tracing ", "tracing "},
      {" tracing", " tracing"},
      {"Tracing", "Tracing"},
      // A value is a whole number or nothing: no unit, no blank, no text.
      {"samplingperiod=abc",
       "sampling period is invalid: samplingperiod=abc; 'samplingperiod' takes a whole number of 1 or more"},
      {"samplingperiod=0",
       "sampling period is invalid: samplingperiod=0; 'samplingperiod' takes a whole number of 1 or more"},
      {"samplingperiod=-1",
       "sampling period is invalid: samplingperiod=-1; 'samplingperiod' takes a whole number of 1 or more"},
      {"samplingperiod=20ms",
       "sampling period is invalid: samplingperiod=20ms; 'samplingperiod' takes a whole number of 1 or more"},
      {"samplingperiod= 20",
       "sampling period is invalid: samplingperiod= 20; 'samplingperiod' takes a whole number of 1 or more"},
      {"samplingperiod=", "sampling period is invalid: samplingperiod=; 'samplingperiod' takes a whole number of 1 or more"},
      {"probetablelengthlimit=0",
       "'probetablelengthlimit' value is invalid (should be positive): probetablelengthlimit=0; "
       "'probetablelengthlimit' takes a whole number of 1 or more"},
      {"periodicmem=0",
       "'periodicmem' value is invalid (should be positive): periodicmem=0; 'periodicmem' takes a whole number of 1 "
       "or more"},
      {"periodichprof=-5",
       "'periodichprof' value is invalid (should be positive): periodichprof=-5; 'periodichprof' takes a whole "
       "number of 1 or more"},
      {"periodicperf=x",
       "'periodicperf' value is invalid (should be positive): periodicperf=x; 'periodicperf' takes a whole number "
       "of 1 or more"},
      {"alloceach=0", "'alloceach' value is invalid: alloceach=0; 'alloceach' takes a whole number of 1 or more"},
      {"alloceach=1e3", "'alloceach' value is invalid: alloceach=1e3; 'alloceach' takes a whole number of 1 or more"},
      {"allocsizelimit=-1",
       "'allocsizelimit' value is invalid: allocsizelimit=-1; 'allocsizelimit' takes a whole number of 0 or more"},
      {"allocsizelimit=1MB",
       "'allocsizelimit' value is invalid: allocsizelimit=1MB; 'allocsizelimit' takes a whole number of 0 or more"},
      {"port=0", "'port' value is invalid: port=0; 'port' takes a whole number from 1 to 65535"},
      {"port=65536", "'port' value is invalid: port=65536; 'port' takes a whole number from 1 to 65535"},
      {"port=4294967297", "'port' value is invalid: port=4294967297; 'port' takes a whole number from 1 to 65535"},
      {"port=80x", "'port' value is invalid: port=80x; 'port' takes a whole number from 1 to 65535"},
      {"listen=host:0",
       "'listen': port value is invalid: listen=host:0; 'listen' takes <port> or <host>:<port>, the port a whole "
       "number from 1 to 65535"},
      {"listen=host:",
       "'listen': port value is invalid: listen=host:; 'listen' takes <port> or <host>:<port>, the port a whole "
       "number from 1 to 65535"},
      {"ideport=x", "'ideport' value is invalid: ideport=x; 'ideport' takes a whole number"},
      {"delay=-2", "'delay' is invalid: delay=-2; 'delay' takes a whole number of 0 or more"},
      {"telemetrylimit=0",
       "'telemetrylimit' value is invalid: number of hours should not be less than 1: telemetrylimit=0; "
       "'telemetrylimit' takes a whole number of 1 or more"},
      {"usedmem=49",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=49; 'usedmem' takes a whole "
       "number from 50 to 90"},
      {"usedmem=91",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=91; 'usedmem' takes a whole "
       "number from 50 to 90"},
      {"usedmem=abc",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=abc; 'usedmem' takes a "
       "whole number from 50 to 90"},
      {"usedmem=",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=; 'usedmem' takes a whole "
       "number from 50 to 90"},
      {"telemetryperiod=-1",
       "telemetry period is invalid: telemetryperiod=-1; 'telemetryperiod' takes a whole number of 0 or more"},
      // The first bad item stops the parse: later ones are not looked at.
      {"port=0,bogus", "'port' value is invalid: port=0; 'port' takes a whole number from 1 to 65535"},
      // A comma ends a value: what follows reads as an item of its own.
      {"sampling,dir=/tmp/a,b/c",
       "b/c (the options are split at every comma, so the value of 'dir=/tmp/a' ended there: no value can hold a "
       "comma)"},
      {"probeclasspath=/x,y.jar,sampling",
       "y.jar (the options are split at every comma, so the value of 'probeclasspath=/x' ended there: no value can "
       "hold a comma)"},
      {"sampling,y.jar", "y.jar"},
      // The final checks, in their order.
      {"tracing,sampling", "'tracing' cannot be used in combination with 'sampling'"},
      {"tracing,sampling,disablealloc,alloceach=2", "'tracing' cannot be used in combination with 'sampling'"},
      {"tracing,disablealloc,alloceach=2,disabletracing",
       "'alloc*' options cannot be used in combination with 'disablealloc'"},
      {"tracing,disablecounts", "'tracing' cannot be used in combination with 'disabletracing'"},
      {"tracing,disableall", "'tracing' cannot be used in combination with 'disabletracing'"},
      {"disablealloc,allocsizelimit=0,filters=f", "'alloc*' options cannot be used in combination with 'disablealloc'"},
      {"sampling,filters=f.txt", "'filters' should be used in combination with 'tracing'"},
      {"filters=f.txt,walltimespec=w", "'filters' should be used in combination with 'tracing'"},
      {"walltimespec=w.txt", "'walltimespec' should be used in combination with 'tracing' or 'sampling'"},
  };
  const std::string usage = printedUsage();
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.options);
    Parsed p = parse(c.options);
    EXPECT_FALSE(p.ok);
    // Nothing on standard output: that stays the application's.
    EXPECT_EQ(p.out, "");
    // The log line (with its time stamp prefix) is repeated on standard
    // error (after the line naming the log file, when this is the first),
    // then the usage text follows there.
    const std::string expected = std::string("Cannot start: invalid option: ") + c.message + "\n";
    const size_t at = p.err.find(expected);
    ASSERT_NE(at, std::string::npos) << p.err;
    const size_t lineStart = p.err.rfind('\n', at) == std::string::npos ? 0 : p.err.rfind('\n', at) + 1;
    EXPECT_EQ(p.err.substr(lineStart, 31), "[Corvane Java Profiler 9.0.8] [");
    EXPECT_EQ(p.err.find("]: ", lineStart), at - 3);
    EXPECT_EQ(p.err.substr(at + expected.size()), usage);
  }
}

TEST_F(OptionsTest, PeriodicHprofIsRefusedOnIBMAndJRockitBeforeTheValueCheck) {
  ourIsIBM = true;
  Parsed p = parse("periodichprof=0");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err.find("Cannot start: invalid option: 'periodichprof' can be used with Sun Java only; with IBM Java, "
                       "use 'periodicmem' instead\n"),
            std::string::npos);
  ourIsIBM = false;
  ourIsJRockit = true;
  p = parse("periodichprof=10");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err.find("Cannot start: invalid option: 'periodichprof' can be used with Sun Java only; with JRockit, "
                       "use 'periodicmem' instead\n"),
            std::string::npos);
}

TEST_F(OptionsTest, HelpPrintsOnlyTheUsageOnStandardOutputAndRefusesStartUp) {
  Parsed p = parse("sampling,help,bogus");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.out, printedUsage());
  EXPECT_EQ(p.err, "");
}

TEST_F(OptionsTest, AnErrorRowKeepsTheValueItRead) {
  Parsed p = parse("listen=h:70000");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.options->myPort, 70000);
  EXPECT_EQ(p.options->myListenHost, nullptr);
}

}  // namespace
