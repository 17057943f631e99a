/*
 * Tests how parseAgentOptions turns an agent option string into an Options object, and what it
 * prints while doing so. Each case goes through parse(), which resets the global ourStatus, builds
 * a fresh Options over a stand-alone VM command line, captures standard output and standard error,
 * and keeps the boolean result. The tests then compare fields, probe lists and exact message text
 * against tables of accepted and refused option strings. The fixture clears ourIsIBM and
 * ourIsJRockit around each test because parsing reads them. The directory cases use one scratch
 * directory per process, written as '@' in the case text and filled with a file, a directory, a
 * read-only directory and two broken symbolic links.
 */
#include "agent/Options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "tests/agent/UsageText.h"

namespace {

// A filter file the agent can read, for the rows that name one.
#define READABLE_FILTERS CVP_SOURCE_DIR "/tests/agent/fixtures/sample.filters"

// Appears in every expected probe list, even after disableall or builtinprobes=none; in the
// default list it comes last, after the built-ins.
const char* const kOSGi = "com.corvane.probes.builtin.OSGiFelixSupport";
// The order here is the order the defaults are expected in: the probe=.Servlets case removes index
// 5, which is the Servlets entry.
const char* const kBuiltIns[] = {
    "com.corvane.probes.builtin.AWTEvents",         "com.corvane.probes.builtin.Databases",
    "com.corvane.probes.builtin.FileStreams",       "com.corvane.probes.builtin.FileChannels",
    "com.corvane.probes.builtin.RandomAccessFiles", "com.corvane.probes.builtin.Servlets",
    "com.corvane.probes.builtin.Sockets",           "com.corvane.probes.builtin.Threads",
};

// Wraps each C string in a KString, in the order given, to form the VM command line that Options
// is built from.
KVectorSafe<KString> arguments(std::vector<const char*> values) {
  KVectorSafe<KString> result(10);
  for (const char* v : values) {
    result.add(KString(v));
  }
  return result;
}

// Copies the probe names into std::string so that EXPECT_EQ compares whole lists by content and
// order, and prints both lists when they differ.
std::vector<std::string> probes(const Options& o) {
  std::vector<std::string> result;
  for (int i = 0; i < o.myProbes.size(); i++) {
    result.push_back(o.myProbes.get(i).c_str());
  }
  return result;
}

// Built-ins in table order, then kOSGi, which is the list expected when no option touches the
// probes.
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
  // parseAgentOptions' result: false means start-up is refused.
  bool ok;
  std::string out;
  std::string err;
};

// ourStatus is reset first because options such as disableall change this global, and many cases
// run in one loop; without the reset one case's value would leak into the next.
Parsed parse(const char* text, std::vector<const char*> vmArguments = {"java"}) {
  ourStatus = INITIAL_STATUS;
  Parsed p;
  // A fresh Options for each call, so no field set by an earlier case carries over.
  p.options.reset(new Options(arguments(vmArguments)));
  // Capture starts before the parse so that everything printed during it, including the usage
  // text, is kept.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // text may be nullptr: the first accepted case uses that for an agent given no option string at
  // all.
  p.ok = parseAgentOptions(*p.options, text);
  p.err = testing::internal::GetCapturedStderr();
  p.out = testing::internal::GetCapturedStdout();
  return p;
}

// A directory of this test's own, made afresh: the dir= cases name paths
// below it.
std::string scratchDirectory() {
  // Static, so the directory is made once per process and every '@' path stays valid across tests.
  static std::string made;
  if (made.empty()) {
    // mkdtemp replaces the six X's with a unique suffix and creates the directory.
    std::string pattern = testing::TempDir() + "cvp-options-XXXXXX";
    // mkdtemp writes into its argument, so it needs a mutable, NUL-terminated copy of the pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    made = mkdtemp(name.data());
    // An empty regular file, for the "is not a directory" cases.
    std::FILE* file = std::fopen((made + "/file").c_str(), "w");
    std::fclose(file);
    mkdir((made + "/dir").c_str(), 0700);
    // Mode 0500 lets the owner read and search but not write, so a non-root user cannot make
    // anything inside.
    mkdir((made + "/readonly").c_str(), 0500);
    // Points at a name that is never created, so the link leads nowhere.
    symlink((made + "/nowhere").c_str(), (made + "/dangling").c_str());
    // A link to itself: any lookup through it fails with too many levels of symbolic links.
    symlink((made + "/loop").c_str(), (made + "/loop").c_str());
  }
  return made;
}

bool isDirectory(const char* path) {
  struct stat named;
  // stat follows links; the sysfs case uses this to check that /sys/kernel is present.
  return stat(path, &named) == 0 && S_ISDIR(named.st_mode);
}

// text with every "@" replaced by the scratch directory.
std::string atScratch(const std::string& text) {
  std::string result;
  for (char c : text) {
    // Each '@' calls scratchDirectory, so the directory is made on first use even when no other
    // code asked for it.
    result += c == '@' ? scratchDirectory() : std::string(1, c);
  }
  return result;
}

class OptionsTest : public testing::Test {
protected:
  // parse reads these platform flags (periodichprof is refused when either is set), so each test
  // starts with both off.
  void SetUp() override {
    ourIsIBM = false;
    ourIsJRockit = false;
  }
  // Tests set these flags, and parsing changes ourStatus; both are put back so that later tests
  // see start-up values.
  void TearDown() override {
    ourIsIBM = false;
    ourIsJRockit = false;
    ourStatus = INITIAL_STATUS;
  }
};

struct Accepted {
  const char* options;
  // Runs on the parsed Options after the common checks on output.
  std::function<void(const Options&)> check;
  // A warning the options are taken with: the start of its line after
  // "Warning: option ".
  const char* warning = nullptr;
};

TEST_F(OptionsTest, AcceptedOptionsSetTheirFields) {
  const std::vector<Accepted> cases = {
      {nullptr,
       [](const Options& o) {
         // With no option string, every field keeps its start-up value; these are the values the
         // other cases differ from.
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
         // 0x600 is 1536, that is 512 + 1024: disableexceptiontelemetry leaves 512,
         // disablestacktelemetry leaves 1024, and disableall leaves 0.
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
         // sampling and noj2ee set myNoJ2EE without myDisableJ2EE; the next case shows that
         // disablej2ee sets both.
         EXPECT_FALSE(o.myDisableJ2EE);
       }},
      {"disablecounts,disablenatives,disablej2ee,disableoomedumper,probewarningsaserrors",
       [](const Options& o) {
         // disablecounts sets myDisableTracing; this is why the refused case
         // "tracing,disablecounts" names 'disabletracing'.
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
         // disableall sets all five disable flags and leaves kOSGi as the only probe.
         EXPECT_TRUE(o.myDisableAlloc && o.myDisableTracing && o.myDisableNatives && o.myDisableJ2EE && o.myNoJ2EE);
         EXPECT_EQ(probes(o), std::vector<std::string>{kOSGi});
         EXPECT_EQ(ourStatus, 0);
       }},
      {"disableexceptiontelemetry", [](const Options&) { EXPECT_EQ(ourStatus, 512); }},
      {"disablestacktelemetry", [](const Options&) { EXPECT_EQ(ourStatus, 1024); }},
      {"builtinprobes=none", [](const Options& o) { EXPECT_EQ(probes(o), std::vector<std::string>{kOSGi}); }},
      {"builtinprobes=none,builtinprobes=all",
       [](const Options& o) {
         // After none, all appends the built-ins behind kOSGi, so the order differs from the
         // default list, where kOSGi is last.
         std::vector<std::string> expected{kOSGi};
         expected.insert(expected.end(), std::begin(kBuiltIns), std::end(kBuiltIns));
         EXPECT_EQ(probes(o), expected);
       }},
      {"probe=.Servlets",
       [](const Options& o) {
         // A name starting with '.' is matched to the built-in with that suffix; that built-in
         // moves from index 5 to the end of the list instead of appearing twice.
         std::vector<std::string> expected = defaultProbes();
         expected.erase(expected.begin() + 5);
         expected.push_back("com.corvane.probes.builtin.Servlets");
         EXPECT_EQ(probes(o), expected);
       }},
      {"probe=.Unknown,probe=com.x.P,probe=.Unknown",
       [](const Options& o) {
         // A '.' name that matches no built-in is kept as written; the repeated .Unknown appears
         // once, at the place of its last mention, after com.x.P.
         std::vector<std::string> expected = defaultProbes();
         expected.push_back("com.x.P");
         expected.push_back(".Unknown");
         EXPECT_EQ(probes(o), expected);
       }},
      {"probeclasspath=/a:/b,probeclasspath=/c,probebootclasspath=/boot",
       [](const Options& o) {
         // Each probeclasspath value is one entry, kept whole: "/a:/b" is not split at ':'.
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
         // periodicmem and periodichprof each set both the period and the type; the values 1 and
         // 17 are pinned as the code sets them.
         EXPECT_EQ(o.myPeriodicSnapshotType, 1);
       }},
      {"periodichprof=40",
       [](const Options& o) {
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, 40);
         EXPECT_EQ(o.myPeriodicSnapshotType, 17);
       }},
      {"periodicmem=30,periodicperf=50",
       [](const Options& o) {
         // The later periodic option sets both fields and produces the warning given as the third
         // member.
         EXPECT_EQ(o.myPeriodicSnapshotPeriod, 50);
         EXPECT_EQ(o.myPeriodicSnapshotType, 0);
       },
       "periodicperf=50 replaces periodicmem=30 given before it (the last one counts)"},
      {"alloceach=3",
       [](const Options& o) {
         // alloceach turns on recording in the each-N mode only; the next case shows that
         // allocsizelimit turns on the size mode only, and that 0 is a valid limit.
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
      {"port=1,port=2", [](const Options& o) { EXPECT_EQ(o.myPort, 2); },
       "port=2 replaces port=1 given before it (the last one counts)"},
      // Two options of one field: the second overrides the first.
      {"specialstartup,delay=5", [](const Options& o) { EXPECT_EQ(o.myDelay, 5); },
       "delay=5 replaces specialstartup given before it (the last one counts)"},
      {"listen=h:7000,port=7001",
       [](const Options& o) {
         // port replaces the port that listen set, but the host read from listen stays.
         EXPECT_EQ(o.myPort, 7001);
         EXPECT_STREQ(o.myListenHost, "h");
       },
       "port=7001 replaces listen=h:7000 given before it (the last one counts)"},
      {"listen=10.0.0.1:7000",
       [](const Options& o) {
         EXPECT_EQ(o.myPort, 7000);
         EXPECT_STREQ(o.myListenHost, "10.0.0.1");
       }},
      {"listen=7000",
       [](const Options& o) {
         // A bare number is taken as the port alone; the host stays nullptr.
         EXPECT_EQ(o.myPort, 7000);
         EXPECT_EQ(o.myListenHost, nullptr);
       }},
      {"listen=::1:8849",
       [](const Options& o) {
         // The port is what follows the last ':', so an address that itself holds colons stays
         // whole as the host.
         EXPECT_EQ(o.myPort, 8849);
         EXPECT_STREQ(o.myListenHost, "::1");
       }},
      {"debug=insttimes,debug=findclass",
       [](const Options& o) {
         // isDebug matches whole names only: neither a longer nor a shorter name matches.
         EXPECT_TRUE(o.isDebug("insttimes"));
         EXPECT_TRUE(o.isDebug("findclass"));
         EXPECT_FALSE(o.isDebug("insttimes2"));
         EXPECT_FALSE(o.isDebug("inst"));
       }},
      {"debug=insttimes2", [](const Options& o) { EXPECT_FALSE(o.isDebug("insttimes")); },
       "debug=insttimes2 names no debug switch of this agent; the switches are: alloc, "},
      {"specialstartup", [](const Options& o) { EXPECT_EQ(o.myDelay, 1); }},
      {"delay=-1", [](const Options& o) { EXPECT_EQ(o.myDelay, -1); }},
      {"delay=2500", [](const Options& o) { EXPECT_EQ(o.myDelay, 2500); }},
      {"telemetrylimit=2,telemetryperiod=500", [](const Options& o) { EXPECT_EQ(o.myTelemetryRecordLimit, 14400); }},
      {"telemetryperiod=0", [](const Options& o) { EXPECT_EQ(o.myTelemetryRecordLimit, 3600); }},
      {"telemetrylimit=8760,telemetryperiod=1",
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
         // Only the last dir= counts; the other fields are stored as the strings given.
         EXPECT_STREQ(o.mySnapshotDir, "/tmp");
         EXPECT_STREQ(o.myTmpDir, "/t");
         EXPECT_STREQ(o.mySessionName, "S");
         EXPECT_STREQ(o.myProfilerUIPath, "/ui");
         EXPECT_EQ(o.myIDEPort, 9);
       },
       "dir=/tmp replaces dir=/var/tmp given before it (the last one counts)"},
      // A blank inside a value is the value's own.
      {"sessionname=My App,probeclasspath=/my probes/p.jar",
       [](const Options& o) {
         EXPECT_STREQ(o.mySessionName, "My App");
         ASSERT_EQ(o.myProbeClassPath.size(), 1);
         EXPECT_STREQ(o.myProbeClassPath.get(0).c_str(), "/my probes/p.jar");
       }},
      // The lists take every value: no warning.
      {"debug=alloc,debug=sampling,probeclasspath=/a,probeclasspath=/b,onexit=memory,onexit=memory",
       [](const Options& o) { EXPECT_EQ(o.myProbeClassPath.size(), 2); }},
      {"tracing,filters=" READABLE_FILTERS,
       [](const Options& o) {
         // The filter path is stored as given, and walltimespec stays unset.
         EXPECT_STREQ(o.myFilters, READABLE_FILTERS);
         EXPECT_EQ(o.myWallTimeSpec, nullptr);
       }},
      {"sampling,walltimespec=" READABLE_FILTERS,
       [](const Options& o) { EXPECT_STREQ(o.myWallTimeSpec, READABLE_FILTERS); }},
      {"samplingperiod=5", [](const Options& o) { EXPECT_EQ(o.mySamplingPeriodMs, 5); }},
      {"samplingperiod=1,allocsizelimit=0,ideport=-7,usedmem=+60",
       [](const Options& o) {
         // The edges that are accepted: the least sampling period, a size limit of 0, a negative
         // IDE port, and a value with a leading '+'.
         EXPECT_EQ(o.mySamplingPeriodMs, 1);
         EXPECT_EQ(o.mySizeLimit, 0);
         EXPECT_EQ(o.myIDEPort, -7);
         EXPECT_EQ(o.myUsedMemThreshold, 60);
       }},
      {"tracing,alloceach=2",
       [](const Options& o) {
         // tracing and alloc options go together; they are refused only when disablealloc is also
         // given.
         EXPECT_TRUE(o.myTracing);
         EXPECT_TRUE(o.myStartAllocationRecording);
       }},
  };
  for (const Accepted& c : cases) {
    // SCOPED_TRACE needs text, so the null option string is shown as "(null)".
    SCOPED_TRACE(c.options == nullptr ? "(null)" : c.options);
    Parsed p = parse(c.options);
    EXPECT_TRUE(p.ok);
    // Standard output stays empty in every accepted case.
    EXPECT_EQ(p.out, "");
    if (c.warning == nullptr) {
      // A case without a warning prints nothing on standard error either.
      EXPECT_EQ(p.err, "");
    } else {
      // One line, after the log file's name when the log opens for it.
      EXPECT_NE(p.err.find(std::string("]: Warning: option ") + c.warning), std::string::npos) << p.err;
      // The first and last "Warning" are at the same place, so together with the check above
      // exactly one warning was printed.
      EXPECT_EQ(p.err.find("Warning"), p.err.rfind("Warning")) << p.err;
    }
    c.check(*p.options);
  }
}

// With quiet the warnings go to the log alone, as every diagnostic line.
TEST_F(OptionsTest, WarningsStayOffStandardErrorWithQuiet) {
  // Without quiet, the duplicate-port warning reaches standard error.
  Parsed loud = parse("port=1,port=2");
  EXPECT_NE(loud.err.find("Warning: option port=2"), std::string::npos) << loud.err;
  // With quiet, neither the duplicate-port warning nor the unknown-debug warning appears on
  // standard error, and the options are still taken.
  Parsed quiet = parse("quiet,port=1,port=2,debug=nosuch");
  EXPECT_TRUE(quiet.ok);
  EXPECT_EQ(quiet.err.find("Warning"), std::string::npos) << quiet.err;
}

// A debug switch the code asks for is one the options know: a new one
// would otherwise be warned of as unknown.
TEST_F(OptionsTest, EveryDebugSwitchTheCodeAsksForIsKnown) {
  // Catches only literal names of lowercase letters and digits in double quotes; a call that
  // builds its name at run time is not checked.
  const std::regex asked("isDebug\\(\"([a-z0-9]+)\"\\)");
  int found = 0;
  for (const char* layer : {"foundation", "classfile", "database", "probes", "engines", "instrumentation",
                            "snapshot", "agent", "frontend", "platform"}) {
    // Walks every file under each listed directory of the source tree and tests each name it finds
    // against DebugSwitches::isKnown.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(CVP_SOURCE_DIR) + "/" +
                                                                          layer)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path());
      const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      for (std::sregex_iterator m(text.begin(), text.end(), asked), end; m != end; ++m) {
        found++;
        EXPECT_TRUE(DebugSwitches::isKnown((*m)[1].str().c_str())) << (*m)[1] << " in " << entry.path();
      }
    }
  }
  // Guards against a scan that finds nothing (for example a wrong source path), which would
  // otherwise pass without checking anything.
  EXPECT_GT(found, 10);
}

// dir= names where the exit snapshot goes, made when missing: one that can
// never take it is refused at once, not when the application ends.
TEST_F(OptionsTest, TheSnapshotDirectoryIsOneThatExistsOrCanBeMadeAndIsWritable) {
  struct DirectoryCase {
    std::string item;
    // Reason text is matched after '@' is replaced, in the same way as the item.
    std::string reason;  // empty: taken; ending in "(": the system's reason follows
    // Set for cases that rely on permission bits, which root does not obey.
    bool needsNonRoot;
  };
  // Over the 4096 bytes a path may have, every level shorter than a name's
  // 255.
  std::string longPath = "@";
  while (longPath.size() < 4200) longPath += "/" + std::string(200, 'd');
  // longPath gets 200-byte levels until it reaches 4200 bytes: 1 + 21 × 201 = 4222 before '@'
  // grows it, with each level well under the 255 a name may have, so only the total length is too
  // long.
  const std::vector<DirectoryCase> cases = {
      {"dir=@/dir", "", false},
      {"dir=@/dir/", "", false},
      {"dir=@/new/deeper", "", false},  // made at exit, level by level
      {"dir=relative-below-the-working-directory", "", false},
      {"dir=@/file", "@/file is not a directory", false},
      {"dir=@/file/", "@/file/ cannot be made: @/file is not a directory", false},
      {"dir=@/file/sub", "@/file/sub cannot be made: @/file is not a directory", false},
      {"dir=/dev/null", "/dev/null is not a directory", false},
      {"dir=@/readonly", "@/readonly cannot be written to (Permission denied)", true},
      {"dir=@/readonly/sub", "@/readonly/sub cannot be made: @/readonly cannot be written to (Permission denied)",
       true},
      // What no stat finds is not always missing: names that cannot be
      // made are refused with the system's reason.
      {"dir=@/dangling", "@/dangling is a symbolic link that leads nowhere (No such file or directory)", false},
      {"dir=@/dangling/sub", "@/dangling/sub cannot be made: @/dangling is a symbolic link that leads nowhere (No "
       "such file or directory)", false},
      {"dir=@/loop", "@/loop cannot be looked up (Too many levels of symbolic links)", false},
      {"dir=@/loop/sub", "@/loop/sub cannot be looked up (Too many levels of symbolic links)", false},
      {"dir=@/" + std::string(256, 'c'), "@/" + std::string(256, 'c') + " cannot be looked up (Filename too long)",
       false},
      {"dir=" + longPath, longPath + " cannot be looked up (Filename too long)", false},
      // A level still to be made is held to a name's length too: no look
      // reaches it while the level above is missing.
      {"dir=@/new/" + std::string(256, 'c') + "/sub",
       "@/new/" + std::string(256, 'c') + "/sub cannot be made: @/new/" + std::string(256, 'c') +
           " is a name of 256 bytes, over the 255 a name may have there",
       false},
      // A file system that takes no files although access() says it may
      // be written to (as root); the reason is the system's.
      {"dir=/sys/cvp-options-test", "/sys/cvp-options-test cannot be made: /sys cannot be written to (", false},
  };
  for (const DirectoryCase& c : cases) {
    // The '@' in the item becomes the scratch path; the reason is expanded the same way below.
    const std::string item = atScratch(c.item);
    SCOPED_TRACE(item);
    if (c.needsNonRoot && geteuid() == 0) {
      continue;  // root writes into any directory of a writable file system
    }
    // Compares the first 9 characters with "dir=/sys/"; the case is skipped where no /sys/kernel
    // directory shows that sysfs is mounted.
    if (c.item.compare(0, 9, "dir=/sys/") == 0 && !isDirectory("/sys/kernel")) {
      continue;  // no sysfs here
    }
    Parsed p = parse(item.c_str());
    // A case with an empty reason must be taken; any other must be refused.
    EXPECT_EQ(p.ok, c.reason.empty());
    if (c.reason.empty()) {
      EXPECT_EQ(p.err, "");
      continue;
    }
    const std::string refusal = "Cannot start: invalid option: 'dir' value is invalid: " + item + ": " +
                                atScratch(c.reason);
    const std::string takes =
        "; 'dir' takes a directory that exists or can be made, and that this user can write to\n";
    // Searched for rather than compared from the start, because a line naming the log file may
    // come first.
    const size_t at = p.err.find(refusal);
    if (at == std::string::npos) {
      ADD_FAILURE() << p.err;
      continue;
    }
    // The system's wording varies, so the check only requires that the line ends in ")" plus the
    // usual tail and is longer than the fixed parts, which leaves room for some reason text
    // between them.
    if (c.reason.back() == '(') {
      // The line from the refusal up to and including its newline.
      const std::string line = p.err.substr(at, p.err.find('\n', at) + 1 - at);
      const std::string tail = ")" + takes;
      ASSERT_GT(line.size(), refusal.size() + tail.size()) << line;
      EXPECT_EQ(line.compare(line.size() - tail.size(), tail.size(), tail), 0) << line;
    } else {
      // With a fixed reason, the text about what 'dir' takes must follow it directly.
      EXPECT_EQ(p.err.compare(at + refusal.size(), takes.size(), takes), 0) << p.err;
    }
  }
}

// The exit snapshot's name holds the session, the second, the pid and the
// kind, and may be numbered while another process holds it; it is written
// under a longer temporary name first. The directory's path must leave room
// for the longest of them, written out here as the files would be named.
TEST_F(OptionsTest, TheSnapshotDirectoryLeavesRoomForTheLongestSnapshotName) {
  const std::string pid = std::to_string(getpid());
  // The fixed tail stands in for the longest stamp, this process's pid, the kind, a number and the
  // temporary suffix the snapshot is first written under.
  const std::string tail = "-2026-12-31-23-59-59-" + pid + "-memory-999.snapshot.Xy12Z9.incomplete";
  struct NameCase {
    std::string options;  // before dir=
    std::string longestName;
  };
  // The default name "Application" is the floor: a shorter session such as Main is still counted
  // at that length.
  const std::vector<NameCase> cases = {
      {"onexit=memory", "Application" + tail},  // no session on this command line
      {"sessionname=Main", "Application" + tail},  // as long as the unnamed one's, at least
      {"sessionname=" + std::string(150, 'S'), std::string(100, 'S') + tail},  // cut to 100 characters
      // Each character Java replaces by '_' takes at most its bytes.
      {"sessionname=" + std::string(30, 'x') + "\xc3\xa9", std::string(32, 'x') + tail},
  };
  // A path that is not there yet, of the given length: made at exit.
  auto directoryOfLength = [](size_t length) {
    // Builds a path of exactly length bytes. For example, with a 35-byte scratch+"/room" and a
    // length of 1000: levels of 201 take it to 839, since 839 + 201 is not below 1000, then "/"
    // and 160 'e' make 1000.
    std::string path = scratchDirectory() + "/room";
    while (path.size() + 201 < length) path += "/" + std::string(200, 'r');
    return path + "/" + std::string(length - path.size() - 1, 'e');
  };
  // One byte of PATH_MAX is kept for the terminating NUL, so a path may have PATH_MAX - 1 bytes.
  const size_t longestPath = PATH_MAX - 1;
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.options);
    const size_t name = c.longestName.size();
    // fits + "/" + name comes to exactly longestPath bytes; for a 150-byte name that is a
    // directory of 4095 - 1 - 150 = 3944 bytes.
    const std::string fits = directoryOfLength(longestPath - 1 - name);
    Parsed taken = parse((c.options + ",dir=" + fits).c_str());
    EXPECT_TRUE(taken.ok) << taken.err;
    EXPECT_EQ(taken.err, "");

    // One byte more makes the path longestPath + 1 bytes, the figure the refusal reports.
    const std::string over = fits + "e";
    Parsed refused = parse((c.options + ",dir=" + over).c_str());
    EXPECT_FALSE(refused.ok);
    const std::string expected =
        "Cannot start: invalid option: 'dir' value is invalid: dir=" + over +
        ": a snapshot written at exit may take a name of " + std::to_string(name) +
        " characters there (with the temporary name it is written under first): its path would be " +
        std::to_string(longestPath + 1) + " bytes, over the " + std::to_string(longestPath) +
        " a path may have (the directory may have " + std::to_string(fits.size()) + " at most); 'dir' takes ";
    EXPECT_NE(refused.err.find(expected), std::string::npos) << refused.err.substr(0, 600);
  }
  // The session is judged as given anywhere among the options.
  const std::string over = directoryOfLength(longestPath - cases[2].longestName.size());
  // The session comes after dir= here and is still counted, so the check sees every option and not
  // only the earlier ones.
  EXPECT_FALSE(parse(("dir=" + over + "," + cases[2].options).c_str()).ok);
  EXPECT_TRUE(parse(("dir=" + over).c_str()).ok);
}

struct Refused {
  const char* options;
  const char* message;
};

TEST_F(OptionsTest, RefusedOptionsPrintTheReasonAndTheUsageOnStandardError) {
  // Covers blanks around items or values, numbers that are not whole or fall outside their range
  // (including ones too large for an int), empty values, a comma that cuts a value short, the
  // cross-option checks in their order, and filter files that cannot be read or are badly encoded.
  const std::vector<Refused> cases = {
      {"bogus", "bogus"},
      {"Tracing", "Tracing"},
      // Nothing around the commas is trimmed: a blank before or after an
      // item or its value is refused as such, for every kind of option,
      // rather than taken into a path or a name.
      {"tracing ",
       "'tracing ' has a blank at its end (the options are split at every comma and nothing is trimmed: an item or "
       "a value with a blank before or after it is no option)"},
      {" tracing",
       "' tracing' has a blank at its start (the options are split at every comma and nothing is trimmed: an item "
       "or a value with a blank before or after it is no option)"},
      {"sampling, ,tracing",
       "' ' has a blank at its start (the options are split at every comma and nothing is trimmed: an item or a "
       "value with a blank before or after it is no option)"},
      {"sampling,dir=/tmp/x ",
       "'dir=/tmp/x ' has a blank at its end (the options are split at every comma and nothing is trimmed: an item "
       "or a value with a blank before or after it is no option)"},
      {"sampling, dir=/tmp/x",
       "' dir=/tmp/x' has a blank at its start (the options are split at every comma and nothing is trimmed: an "
       "item or a value with a blank before or after it is no option)"},
      {"sampling,dir= /tmp/x",
       "'dir= /tmp/x' has a blank after '=' (the options are split at every comma and nothing is trimmed: an item "
       "or a value with a blank before or after it is no option)"},
      {"sessionname=App\t,onexit=snapshot",
       "'sessionname=App\t' has a blank at its end (the options are split at every comma and nothing is trimmed: "
       "an item or a value with a blank before or after it is no option)"},
      {"tmpdir=/tmp/x ",
       "'tmpdir=/tmp/x ' has a blank at its end (the options are split at every comma and nothing is trimmed: an "
       "item or a value with a blank before or after it is no option)"},
      {"probe= com.example.P",
       "'probe= com.example.P' has a blank after '=' (the options are split at every comma and nothing is trimmed: "
       "an item or a value with a blank before or after it is no option)"},
      {"debug=filters\r",
       "'debug=filters\r' has a blank at its end (the options are split at every comma and nothing is trimmed: an "
       "item or a value with a blank before or after it is no option)"},
      // A value is a whole number or nothing: no unit, no blank, no text.
      // A value is a whole number in its range or nothing: no unit, no
      // blank, no text; the refusal says which end of the range it passed.
      {"samplingperiod=abc",
       "sampling period is invalid: samplingperiod=abc: abc is no whole number; 'samplingperiod' takes a whole "
       "number of milliseconds from 1 to 3600000"},
      {"samplingperiod=0",
       "sampling period is invalid: samplingperiod=0: 0 is less than 1, the least it takes; 'samplingperiod' takes "
       "a whole number of milliseconds from 1 to 3600000"},
      {"samplingperiod=-1",
       "sampling period is invalid: samplingperiod=-1: -1 is less than 1, the least it takes; 'samplingperiod' "
       "takes a whole number of milliseconds from 1 to 3600000"},
      {"samplingperiod=20ms",
       "sampling period is invalid: samplingperiod=20ms: 20ms is no whole number; 'samplingperiod' takes a whole "
       "number of milliseconds from 1 to 3600000"},
      {"samplingperiod= 20",
       "'samplingperiod= 20' has a blank after '=' (the options are split at every comma and nothing is trimmed: "
       "an item or a value with a blank before or after it is no option)"},
      {"port=80 ",
       "'port=80 ' has a blank at its end (the options are split at every comma and nothing is trimmed: an item or "
       "a value with a blank before or after it is no option)"},
      {"samplingperiod=",
       "sampling period is invalid: samplingperiod=: no number is given; 'samplingperiod' takes a whole number of "
       "milliseconds from 1 to 3600000"},
      // Below the range, the text of its own (it names that end); above
      // it, or no number at all, the option's general one.
      {"probetablelengthlimit=0",
       "'probetablelengthlimit' value is invalid (should be positive): probetablelengthlimit=0: 0 is less than 1, "
       "the least it takes; 'probetablelengthlimit' takes a whole number of rows from 1 to 2147483647"},
      {"probetablelengthlimit=2147483648",
       "'probetablelengthlimit' value is invalid: probetablelengthlimit=2147483648: 2147483648 is more than "
       "2147483647, the most it takes; 'probetablelengthlimit' takes a whole number of rows from 1 to 2147483647"},
      {"periodicmem=0",
       "'periodicmem' value is invalid (should be positive): periodicmem=0: 0 is less than 1, the least it takes; "
       "'periodicmem' takes a whole number of seconds from 1 to 604800"},
      {"periodicmem=604801",
       "'periodicmem' value is invalid: periodicmem=604801: 604801 is more than 604800, the most it takes; "
       "'periodicmem' takes a whole number of seconds from 1 to 604800"},
      {"periodichprof=-5",
       "'periodichprof' value is invalid (should be positive): periodichprof=-5: -5 is less than 1, the least it "
       "takes; 'periodichprof' takes a whole number of seconds from 1 to 604800"},
      {"periodicperf=x",
       "'periodicperf' value is invalid: periodicperf=x: x is no whole number; 'periodicperf' takes a whole number "
       "of seconds from 1 to 604800"},
      {"periodicperf=604801",
       "'periodicperf' value is invalid: periodicperf=604801: 604801 is more than 604800, the most it takes; "
       "'periodicperf' takes a whole number of seconds from 1 to 604800"},
      {"telemetrylimit=0",
       "'telemetrylimit' value is invalid: number of hours should not be less than 1: telemetrylimit=0: 0 is less "
       "than 1, the least it takes; 'telemetrylimit' takes a whole number of hours from 1 to 8760"},
      {"telemetrylimit=8761",
       "'telemetrylimit' value is invalid: telemetrylimit=8761: 8761 is more than 8760, the most it takes; "
       "'telemetrylimit' takes a whole number of hours from 1 to 8760"},
      {"alloceach=0",
       "'alloceach' value is invalid: alloceach=0: 0 is less than 1, the least it takes; 'alloceach' takes a whole "
       "number from 1 to 2147483647"},
      {"alloceach=1e3",
       "'alloceach' value is invalid: alloceach=1e3: 1e3 is no whole number; 'alloceach' takes a whole number from "
       "1 to 2147483647"},
      {"allocsizelimit=-1",
       "'allocsizelimit' value is invalid: allocsizelimit=-1: -1 is less than 0, the least it takes; "
       "'allocsizelimit' takes a whole number of bytes from 0 to 2147483647"},
      {"allocsizelimit=1MB",
       "'allocsizelimit' value is invalid: allocsizelimit=1MB: 1MB is no whole number; 'allocsizelimit' takes a "
       "whole number of bytes from 0 to 2147483647"},
      // A number too big for its option is refused, never taken as the
      // largest an int holds, nor as another number.
      {"samplingperiod=99999999999999999999",
       "sampling period is invalid: samplingperiod=99999999999999999999: 99999999999999999999 is more than 3600000, "
       "the most it takes; 'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"},
      {"samplingperiod=2147483648",
       "sampling period is invalid: samplingperiod=2147483648: 2147483648 is more than 3600000, the most it takes; "
       "'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"},
      {"samplingperiod=3600001",
       "sampling period is invalid: samplingperiod=3600001: 3600001 is more than 3600000, the most it takes; "
       "'samplingperiod' takes a whole number of milliseconds from 1 to 3600000"},
      {"alloceach=2147483648",
       "'alloceach' value is invalid: alloceach=2147483648: 2147483648 is more than 2147483647, the most it takes; "
       "'alloceach' takes a whole number from 1 to 2147483647"},
      {"allocsizelimit=99999999999",
       "'allocsizelimit' value is invalid: allocsizelimit=99999999999: 99999999999 is more than 2147483647, the "
       "most it takes; 'allocsizelimit' takes a whole number of bytes from 0 to 2147483647"},
      {"ideport=-2147483649",
       "'ideport' value is invalid: ideport=-2147483649: -2147483649 is less than -2147483648, the least it takes; "
       "'ideport' takes a whole number from -2147483648 to 2147483647"},
      {"telemetrylimit=596524",
       "'telemetrylimit' value is invalid: telemetrylimit=596524: 596524 is more than 8760, the most it takes; "
       "'telemetrylimit' takes a whole number of hours from 1 to 8760"},
      {"port=0",
       "'port' value is invalid: port=0: 0 is less than 1, the least it takes; 'port' takes a whole number from 1 "
       "to 65535"},
      {"port=65536",
       "'port' value is invalid: port=65536: 65536 is more than 65535, the most it takes; 'port' takes a whole "
       "number from 1 to 65535"},
      {"port=4294967297",
       "'port' value is invalid: port=4294967297: 4294967297 is more than 65535, the most it takes; 'port' takes a "
       "whole number from 1 to 65535"},
      {"port=80x", "'port' value is invalid: port=80x: 80x is no whole number; 'port' takes a whole number from 1 to "
       "65535"},
      // The port is the part after the last ':'.
      {"listen=host:0",
       "'listen': port value is invalid: listen=host:0: 0 is less than 1, the least it takes; 'listen' takes <port> "
       "or <host>:<port>, the port a whole number from 1 to 65535"},
      {"listen=host:",
       "'listen': port value is invalid: listen=host:: no number is given; 'listen' takes <port> or <host>:<port>, "
       "the port a whole number from 1 to 65535"},
      {"ideport=x",
       "'ideport' value is invalid: ideport=x: x is no whole number; 'ideport' takes a whole number from "
       "-2147483648 to 2147483647"},
      {"delay=-2",
       "'delay' is invalid: delay=-2: -2 is less than 0, the least it takes; 'delay' takes a whole number of "
       "milliseconds from 0 to 86400000"},
      {"usedmem=49",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=49: 49 is less than 50, the "
       "least it takes; 'usedmem' takes a whole number from 50 to 90"},
      {"usedmem=91",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=91: 91 is more than 90, the "
       "most it takes; 'usedmem' takes a whole number from 50 to 90"},
      {"usedmem=abc",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=abc: abc is no whole "
       "number; 'usedmem' takes a whole number from 50 to 90"},
      {"usedmem=",
       "usedmem parameter is invalid; should be an integer in the range 50..90: usedmem=: no number is given; "
       "'usedmem' takes a whole number from 50 to 90"},
      {"telemetryperiod=-1",
       "telemetry period is invalid: telemetryperiod=-1: -1 is less than 0, the least it takes; 'telemetryperiod' "
       "takes a whole number of milliseconds from 0 to 3600000"},
      // An empty text would otherwise stand for the default directory, or
      // name the snapshots "Application".
      {"sampling,dir=",
       "'dir' value is invalid: dir=: nothing follows '='; 'dir' takes a directory that exists or can be made, and "
       "that this user can write to"},
      {"sessionname=,onexit=snapshot",
       "'sessionname' value is invalid: sessionname=: nothing follows '='; 'sessionname' takes a name of one "
       "character or more"},
      {"tmpdir=", "'tmpdir' value is invalid: tmpdir=: nothing follows '='; 'tmpdir' takes the path of a directory"},
      // The first bad item stops the parse: later ones are not looked at.
      {"port=0,bogus",
       "'port' value is invalid: port=0: 0 is less than 1, the least it takes; 'port' takes a whole number from 1 "
       "to 65535"},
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
      {"disablealloc,allocsizelimit=0,filters=" READABLE_FILTERS,
       "'alloc*' options cannot be used in combination with 'disablealloc'"},
      {"sampling,filters=" READABLE_FILTERS, "'filters' should be used in combination with 'tracing'"},
      {"filters=" READABLE_FILTERS ",walltimespec=" READABLE_FILTERS,
       "'filters' should be used in combination with 'tracing'"},
      {"walltimespec=" READABLE_FILTERS, "'walltimespec' should be used in combination with 'tracing' or 'sampling'"},
      // A filter file named must be one the agent can read: the built-in
      // filters in its place would change what is measured without a word.
      {"tracing,filters=/nonexistent/f",
       "'filters' value is invalid: filters=/nonexistent/f: /nonexistent/f cannot be read (No such file or "
       "directory); 'filters' takes a regular file that this user can read, named by its path or by CVPQUOTED and "
       "the path's bytes in hexadecimal"},
      {"sampling,walltimespec=/dev/null",
       "'walltimespec' value is invalid: walltimespec=/dev/null: /dev/null is not a regular file; 'walltimespec' "
       "takes a regular file that this user can read, named by its path or by CVPQUOTED and the path's bytes in "
       "hexadecimal"},
      // Decoded, the path names no file; half a byte, or no hexadecimal
      // digits, is no CVPQUOTED form.
      {"tracing,filters=CVPQUOTED2f6e6f6e65",
       "'filters' value is invalid: filters=CVPQUOTED2f6e6f6e65: /none cannot be read (No such file or directory); "
       "'filters' takes a regular file that this user can read, named by its path or by CVPQUOTED and the path's "
       "bytes in hexadecimal"},
      {"tracing,filters=CVPQUOTED2f6e6f6e6",
       "'filters' value is invalid: filters=CVPQUOTED2f6e6f6e6: CVPQUOTED is not followed by whole bytes in "
       "hexadecimal; 'filters' takes a regular file that this user can read, named by its path or by CVPQUOTED and "
       "the path's bytes in hexadecimal"},
      {"tracing,filters=CVPQUOTEDzz",
       "'filters' value is invalid: filters=CVPQUOTEDzz: CVPQUOTED is not followed by whole bytes in hexadecimal; "
       "'filters' takes a regular file that this user can read, named by its path or by CVPQUOTED and the path's "
       "bytes in hexadecimal"},
  };
  // Every refusal must end with this usage text on standard error.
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
    // The start of the line that holds the message; 0 when it is the first line.
    const size_t lineStart = p.err.rfind('\n', at) == std::string::npos ? 0 : p.err.rfind('\n', at) + 1;
    // The log line begins with a fixed 31-byte prefix and then the '[' that opens the time stamp.
    EXPECT_EQ(p.err.substr(lineStart, 31), "[Corvane Java Profiler 9.0.8] [");
    // The first "]: " after that prefix sits right before the message, so nothing but the time
    // stamp lies between them.
    EXPECT_EQ(p.err.find("]: ", lineStart), at - 3);
    // Everything after the message line is the usage text, with nothing added.
    EXPECT_EQ(p.err.substr(at + expected.size()), usage);
  }
}

TEST_F(OptionsTest, PeriodicHprofIsRefusedOnIBMAndJRockitBeforeTheValueCheck) {
  ourIsIBM = true;
  // 0 would fail the range check, yet the platform message appears, which shows the platform check
  // comes before the value check.
  Parsed p = parse("periodichprof=0");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err.find("Cannot start: invalid option: 'periodichprof' can be used with Sun Java only; with IBM Java, "
                       "use 'periodicmem' instead\n"),
            std::string::npos);
  ourIsIBM = false;
  ourIsJRockit = true;
  // A valid period is refused too, with the JRockit wording, once ourIsJRockit is set.
  p = parse("periodichprof=10");
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.err.find("Cannot start: invalid option: 'periodichprof' can be used with Sun Java only; with JRockit, "
                       "use 'periodicmem' instead\n"),
            std::string::npos);
}

TEST_F(OptionsTest, HelpPrintsOnlyTheUsageOnStandardOutputAndRefusesStartUp) {
  // help produces the usage on standard output and nothing on standard error, even with sampling
  // before it and an unknown item after it; start-up is still refused.
  Parsed p = parse("sampling,help,bogus");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.out, printedUsage());
  EXPECT_EQ(p.err, "");
}

TEST_F(OptionsTest, AnErrorRowKeepsTheValueItRead) {
  // 70000 is over 65535, so the option is refused.
  Parsed p = parse("listen=h:70000");
  EXPECT_FALSE(p.ok);
  // The port read is still stored, and the host stays nullptr.
  EXPECT_EQ(p.options->myPort, 70000);
  EXPECT_EQ(p.options->myListenHost, nullptr);
}

}  // namespace
