#include "agent/Options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/TextUtils.h"
#include "probes/Probes.h"

namespace {

KImmortal<Options> ourOptionsCell;

const char* const OSGI_SUPPORT_PROBE = "com.corvane.probes.builtin.OSGiFelixSupport";

// The number in an option value as the C library's atoi reads it (leading
// blanks, an optional sign, digits; no number is 0), except that a value
// beyond the int range is clamped instead of wrapping, so "port=4294967297"
// is refused rather than taken as port 1.
int readNumber(const char* text) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// "%d" as sscanf reads it: false when no number starts the text. Values
// beyond the int range are clamped, which keeps them out of every valid range.
bool scanNumber(const char* text, int* op_value) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text) {
    return false;
  }
  *op_value = value > INT_MAX ? INT_MAX : (value < INT_MIN ? INT_MIN : static_cast<int>(value));
  return true;
}

int clampToInt(long long value) {
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

// Replaces an owned text field; a repeated option keeps only the last value.
void setText(char** op_field, char* value) {
  std::free(*op_field);
  *op_field = value;
}

// When the item starts with the keyword, the rest of the item; else null.
const char* valueAfter(const KString& item, const char* keyword) {
  return item.startsWith(keyword) ? item.c_str() + std::strlen(keyword) : nullptr;
}

}  // namespace

Options& ourOptions = ourOptionsCell.myValue;

Options::Options() : myVMArguments(10), myDebugOptions(10), myProbes(10), myProbeClassPath(10),
                     myProbeBootClassPath(10) {
  getCommandLineParameters(&myVMArguments);
  initDefaults();
}

Options::Options(const KVectorSafe<KString>& vmArguments)
    : myVMArguments(10), myDebugOptions(10), myProbes(10), myProbeClassPath(10), myProbeBootClassPath(10) {
  for (int i = 0; i < vmArguments.size(); i++) {
    myVMArguments.add(vmArguments.get(i));
  }
  initDefaults();
}

void Options::initDefaults() {
  mySessionName = nullptr;
  mySampling = false;
  myTracing = false;
  myNoJ2EE = false;
  myDisableAlloc = false;
  myDisableTracing = false;
  myDisableNatives = false;
  myDisableJ2EE = false;
  myProbeWarningsAsErrors = false;
  myStartAllocationRecording = false;
  myRecordEachEnabled = false;
  myRecordEach = 10;
  mySizeLimitEnabled = false;
  mySizeLimit = 1048576;
  myMonitors = false;
  myWithDebugger =
      containsVMArgument("-Xdebug") || containsVMArgument("-Xrunjdwp") || containsVMArgument("-agentlib:jdwp");
  myTelemetryRecordLimit = 3600;
  myProbeTableLengthLimit = 20000;
  myDisableOOMEDumper = false;
  myPeriodicSnapshotPeriod = -1;
  myPeriodicSnapshotType = 0;
  myHandleBadTimes = false;
  myDelay = isJBoss() ? 10000 : 0;
  myOldIBM = false;
  myProcessMemoryTelemetry = false;
  mySamplingPeriodMs = 20;
  myTelemetryPeriodMs = 1000;
  myPort = -1;
  myListenHost = nullptr;
  myIDEPort = -1;
  myQuiet = false;
  mySnapshotDir = nullptr;
  myTmpDir = nullptr;
  myProfilerUIPath = nullptr;
  myOnExitMemory = false;
  myOnExitSnapshot = false;
  myOnlyLocal = false;
  myUsedMemThreshold = 0;
  myFilters = nullptr;
  myWallTimeSpec = nullptr;
  addBuiltInProbes();
}

Options::~Options() {
  std::free(mySessionName);
  std::free(myListenHost);
  std::free(mySnapshotDir);
  std::free(myTmpDir);
  std::free(myProfilerUIPath);
  std::free(myFilters);
  std::free(myWallTimeSpec);
}

void Options::addProbe(const char* className) {
  int index = myProbes.find(KString(className));
  if (index >= 0) {
    myProbes.removeRange(index, index + 1);
  }
  myProbes.add(KString(className));
}

void Options::addBuiltInProbes() {
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
    addProbe(Probes::ourBuiltInProbes[i]);
  }
}

void Options::removeBuildInProbes() {
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
    int index = myProbes.find(KString(Probes::ourBuiltInProbes[i]));
    if (index >= 0) {
      myProbes.removeRange(index, index + 1);
    }
  }
}

bool Options::parse(const char* options) {
  addProbe(OSGI_SUPPORT_PROBE);
  if (options != nullptr) {
    KVectorSafe<KString> items(10);
    // split drops empty items (",," and leading or trailing commas); items are
    // not trimmed, so a blank around a keyword makes the item invalid.
    KString(options).split(",", items);
    for (int i = 0; i < items.size(); i++) {
      if (!parseItem(items.get(i))) {
        return false;
      }
    }
  }
  if (!checkCombinations()) {
    return false;
  }
  deriveTelemetryRecordLimit();
  return true;
}

bool Options::parseItem(const KString& item) {
  const char* value = nullptr;
  if (item.empty()) {
    return true;
  }
  if (item == "help") {
    printUsage();
    return false;
  }
  if (item == "tracing") {
    myTracing = true;
  } else if (item == "noj2ee") {
    myNoJ2EE = true;
  } else if (item == "disablealloc") {
    myDisableAlloc = true;
  } else if (item == "disablecounts" || item == "disabletracing") {
    myDisableTracing = true;
  } else if (item == "disablenatives") {
    myDisableNatives = true;
  } else if (item == "disablej2ee") {
    myDisableJ2EE = true;
    myNoJ2EE = true;
  } else if (item == "probewarningsaserrors") {
    myProbeWarningsAsErrors = true;
  } else if ((value = valueAfter(item, "probe=")) != nullptr) {
    // ".Sockets" is short for the built-in probe whose name ends with it.
    const char* name = value;
    if (value[0] == '.') {
      for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; i++) {
        if (KString::endsWith(Probes::ourBuiltInProbes[i], value)) {
          name = Probes::ourBuiltInProbes[i];
          break;
        }
      }
    }
    addProbe(name);
  } else if ((value = valueAfter(item, "probeclasspath=")) != nullptr) {
    myProbeClassPath.add(KString(value));
  } else if ((value = valueAfter(item, "probebootclasspath=")) != nullptr) {
    myProbeBootClassPath.add(KString(value));
  } else if (item == "builtinprobes=all") {
    addBuiltInProbes();
  } else if (item == "builtinprobes=none") {
    removeBuildInProbes();
  } else if ((value = valueAfter(item, "probetablelengthlimit=")) != nullptr) {
    myProbeTableLengthLimit = readNumber(value);
    if (myProbeTableLengthLimit <= 0) {
      reportInvalidOption("'probetablelengthlimit' value is invalid (should be positive)");
      return false;
    }
  } else if (item == "disableexceptiontelemetry") {
    ourStatus &= ~static_cast<jlong>(EXCEPTION_TELEMETRY);
  } else if (item == "disablestacktelemetry") {
    ourStatus &= ~static_cast<jlong>(STACK_TELEMETRY);
  } else if (item == "disableoomedumper") {
    myDisableOOMEDumper = true;
  } else if ((value = valueAfter(item, "periodicmem=")) != nullptr) {
    myPeriodicSnapshotPeriod = readNumber(value);
    myPeriodicSnapshotType = 1;
    if (myPeriodicSnapshotPeriod <= 0) {
      reportInvalidOption("'periodicmem' value is invalid (should be positive)");
      return false;
    }
  } else if ((value = valueAfter(item, "periodichprof=")) != nullptr) {
    myPeriodicSnapshotPeriod = readNumber(value);
    myPeriodicSnapshotType = 17;
    if (ourIsIBM) {
      reportInvalidOption("'periodichprof' can be used with Sun Java only; with IBM Java, use 'periodicmem' instead");
      return false;
    }
    if (ourIsJRockit) {
      reportInvalidOption("'periodichprof' can be used with Sun Java only; with JRockit, use 'periodicmem' instead");
      return false;
    }
    if (myPeriodicSnapshotPeriod <= 0) {
      reportInvalidOption("'periodichprof' value is invalid (should be positive)");
      return false;
    }
  } else if ((value = valueAfter(item, "periodicperf=")) != nullptr) {
    myPeriodicSnapshotPeriod = readNumber(value);
    myPeriodicSnapshotType = 0;
    if (myPeriodicSnapshotPeriod <= 0) {
      reportInvalidOption("'periodicperf' value is invalid (should be positive)");
      return false;
    }
  } else if (item == "handlebadtimes") {
    myHandleBadTimes = true;
  } else if (item == "disableall") {
    myDisableAlloc = true;
    myDisableTracing = true;
    myDisableNatives = true;
    myDisableJ2EE = true;
    myNoJ2EE = true;
    removeBuildInProbes();
    ourStatus &= ~static_cast<jlong>(STACK_TELEMETRY | EXCEPTION_TELEMETRY);
  } else if (item == "monitors") {
    myMonitors = true;
  } else if (item == "sampling") {
    mySampling = true;
  } else if ((value = valueAfter(item, "alloceach=")) != nullptr) {
    myStartAllocationRecording = true;
    myRecordEachEnabled = true;
    myRecordEach = readNumber(value);
    if (myRecordEach <= 0) {
      reportInvalidOption("'alloceach' value is invalid");
      return false;
    }
  } else if ((value = valueAfter(item, "allocsizelimit=")) != nullptr) {
    myStartAllocationRecording = true;
    mySizeLimitEnabled = true;
    mySizeLimit = readNumber(value);
  } else if ((value = valueAfter(item, "port=")) != nullptr) {
    myPort = readNumber(value);
    if (myPort < 1 || myPort > 65535) {
      reportInvalidOption("'port' value is invalid");
      return false;
    }
  } else if ((value = valueAfter(item, "listen=")) != nullptr) {
    // The host is what precedes the last ':', so an IPv6 address keeps its own.
    const char* colon = std::strrchr(value, ':');
    myPort = readNumber(colon != nullptr ? colon + 1 : value);
    if (myPort < 1 || myPort > 65535) {
      reportInvalidOption("'listen': port value is invalid");
      return false;
    }
    if (colon != nullptr) {
      setText(&myListenHost, k_strdup(KString(value, static_cast<int>(colon - value)).c_str()));
    }
  } else if (item == "quiet") {
    myQuiet = true;
  } else if (item.startsWith("debug=")) {
    myDebugOptions.add(item);
  } else if (item == "oldibm") {
    myOldIBM = true;
  } else if (item == "processmemorytelemetry") {
    myProcessMemoryTelemetry = true;
  } else if (item == "withdebugger") {
    myWithDebugger = true;
  } else if (item == "specialstartup") {
    myDelay = 1;
  } else if (item == "delay=-1") {
    myDelay = -1;
  } else if ((value = valueAfter(item, "delay=")) != nullptr) {
    myDelay = readNumber(value);
    if (myDelay < 0) {
      reportInvalidOption("'delay' is invalid");
      return false;
    }
  } else if ((value = valueAfter(item, "telemetrylimit=")) != nullptr) {
    int hours = readNumber(value);
    // Hours to seconds; clamped instead of overflowing for absurd values.
    myTelemetryRecordLimit = clampToInt(static_cast<long long>(hours) * 3600);
    if (hours <= 0) {
      reportInvalidOption("'telemetrylimit' value is invalid: number of hours should not be less than 1");
      return false;
    }
  } else if (item == "onlylocal") {
    myOnlyLocal = true;
  } else if (item == "onexit=memory") {
    myOnExitMemory = true;
  } else if (item == "onexit=snapshot") {
    myOnExitSnapshot = true;
  } else if ((value = valueAfter(item, "usedmem=")) != nullptr) {
    int threshold = 0;
    if (!scanNumber(value, &threshold) || threshold < 50 || threshold > 90) {
      reportInvalidOption("usedmem parameter is invalid; should be an integer in the range 50..90");
      return false;
    }
    myUsedMemThreshold = threshold;
  } else if ((value = valueAfter(item, "dir=")) != nullptr) {
    setText(&mySnapshotDir, k_strdup(value));
  } else if ((value = valueAfter(item, "tmpdir=")) != nullptr) {
    setText(&myTmpDir, k_strdup(value));
  } else if ((value = valueAfter(item, "filters=")) != nullptr) {
    setText(&myFilters, unquote(value));
  } else if ((value = valueAfter(item, "walltimespec=")) != nullptr) {
    setText(&myWallTimeSpec, unquote(value));
  } else if ((value = valueAfter(item, "sessionname=")) != nullptr) {
    setText(&mySessionName, k_strdup(value));
  } else if ((value = valueAfter(item, "profileruipath=")) != nullptr) {
    setText(&myProfilerUIPath, k_strdup(value));
  } else if ((value = valueAfter(item, "ideport=")) != nullptr) {
    myIDEPort = readNumber(value);
  } else if ((value = valueAfter(item, "samplingperiod=")) != nullptr) {
    mySamplingPeriodMs = readNumber(value);
    if (mySamplingPeriodMs < 0) {
      reportInvalidOption("sampling period is invalid");
      return false;
    }
  } else if ((value = valueAfter(item, "telemetryperiod=")) != nullptr) {
    myTelemetryPeriodMs = readNumber(value);
    if (myTelemetryPeriodMs < 0) {
      reportInvalidOption("telemetry period is invalid");
      return false;
    }
  } else {
    reportInvalidOption(item);
    return false;
  }
  return true;
}

bool Options::checkCombinations() {
  bool allocConflict = myDisableAlloc && myStartAllocationRecording;
  if (myTracing) {
    if (mySampling) {
      reportInvalidOption("'tracing' cannot be used in combination with 'sampling'");
      return false;
    }
    if (allocConflict) {
      reportInvalidOption("'alloc*' options cannot be used in combination with 'disablealloc'");
      return false;
    }
    if (myDisableTracing) {
      reportInvalidOption("'tracing' cannot be used in combination with 'disabletracing'");
      return false;
    }
    return true;
  }
  if (allocConflict) {
    reportInvalidOption("'alloc*' options cannot be used in combination with 'disablealloc'");
    return false;
  }
  if (myFilters != nullptr) {
    reportInvalidOption("'filters' should be used in combination with 'tracing'");
    return false;
  }
  if (myWallTimeSpec != nullptr && !mySampling) {
    reportInvalidOption("'walltimespec' should be used in combination with 'tracing' or 'sampling'");
    return false;
  }
  return true;
}

void Options::deriveTelemetryRecordLimit() {
  // The limit was given in seconds; the database counts records, one per
  // telemetry period. A period of 0 leaves it in seconds.
  if (myTelemetryPeriodMs > 0) {
    myTelemetryRecordLimit =
        clampToInt(static_cast<long long>(myTelemetryRecordLimit) * 1000 / myTelemetryPeriodMs);
  }
}

namespace {

// Launcher options whose value is the next argument. Besides the class path,
// the launchers of Java 9 and later take module options this way
// ("--add-opens java.base/sun.nio.ch=ALL-UNNAMED"); their values must not be
// taken for the main class. "-m"/"--module" is not here: its value names
// the main class ("module/pkg.Main").
bool takesSeparateValue(const KString& argument) {
  static const char* const OPTIONS[] = {
      "-cp",           "-classpath",           "--class-path",   "-p",
      "--module-path", "--upgrade-module-path", "--add-modules",  "--limit-modules",
      "--add-reads",   "--add-exports",         "--add-opens",    "--patch-module",
      "--enable-native-access", "--source",
  };
  for (const char* option : OPTIONS) {
    if (argument == option) return true;
  }
  return false;
}

}  // namespace

KString Options::getSessionName() const {
  if (mySessionName != nullptr) {
    return KString(mySessionName);
  }
  static const char* const LAUNCHER = "com.intellij.rt.execution.application.AppMain";
  int mainIndex = -1;
  bool launcherSeen = false;
  for (int i = 1; i < myVMArguments.size(); i++) {
    const KString& argument = myVMArguments.get(i);
    if (takesSeparateValue(argument)) {
      i++;  // and its value after it
      continue;
    }
    if (!launcherSeen && argument == LAUNCHER) {
      launcherSeen = true;
      continue;
    }
    if (argument.startsWith("-")) {
      continue;
    }
    mainIndex = i;
    break;
  }
  if (mainIndex < 0) {
    return KString();
  }
  KString name = myVMArguments.get(mainIndex);
  int slash = name.lastIndexOf('/');
  if (slash >= 0) {
    name = name.substring(slash + 1, name.length());
  }
  int backslash = name.lastIndexOf('\\');
  if (backslash >= 0) {
    name = name.substring(backslash + 1, name.length());
  }
  if (!(myVMArguments.get(mainIndex - 1) == "-jar")) {
    int dot = name.lastIndexOf('.');
    if (dot >= 0) {
      name = name.substring(dot + 1, name.length());
    }
  } else if (name.length() > 4 && name.endsWith(".jar")) {
    name = name.substring(0, name.length() - 4);
  }
  return name;
}

char* Options::getHeapDumpPath() const {
  static const char* const PREFIX = "-XX:HeapDumpPath=";
  for (int i = 1; i < myVMArguments.size(); i++) {
    const KString& argument = myVMArguments.get(i);
    if (argument.startsWith(PREFIX)) {
      return k_strdup(argument.c_str() + std::strlen(PREFIX));
    }
  }
  char* directory = static_cast<char*>(std::malloc(4096));
  if (directory == nullptr) {
    return nullptr;
  }
  if (getcwd(directory, 4096) == nullptr) {
    std::free(directory);
    return nullptr;
  }
  return directory;
}

bool Options::isJBoss() const {
  for (int i = 1; i < myVMArguments.size(); i++) {
    KString argument = myVMArguments.get(i);
    argument.toLowerCase();
    if (KString::_indexOf(argument.c_str(), argument.length(), "jboss", 5) >= 0) {
      return true;
    }
  }
  return false;
}

bool Options::containsVMArgument(const char* prefix) const {
  for (int i = 1; i < myVMArguments.size(); i++) {
    if (myVMArguments.get(i).startsWith(prefix)) {
      return true;
    }
  }
  return false;
}

bool Options::isDebug(const char* name) const {
  // Asked on every class load: compares in place instead of building
  // "debug=" + name.
  static const char kPrefix[] = "debug=";
  const std::size_t prefixLength = sizeof kPrefix - 1;
  for (int i = 0; i < myDebugOptions.size(); i++) {
    const char* option = myDebugOptions.get(i).c_str();
    if (std::strncmp(option, kPrefix, prefixLength) == 0 && std::strcmp(option + prefixLength, name) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// One line each; entries pad the option to 19 characters, and an option of 19
// characters or more stands alone with its description on the next line.
const char* const USAGE_LINES[] = {
    "",
    "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]",
    "",
    "Option             Description",
    "------------------ ----------------------------------------",
    "port=<value>       port to listen on (1-65535, by default any free port is chosen)",
    "listen=<ip>:<port> same as 'port', but bind agent socket to particular IP only",
    "onlylocal          allow only local connections to profiled application",
    "dir=<custom dir>   directory where snapshots are created (by default <user home>/Snapshots)",
    "delay=<ms>         postpone start of telemetry",
    "telemetrylimit=<N> limit telemetry buffer capacity to N hours (approximately)",
    "telemetryperiod=<ms>",
    "                   specify how often telemetry information is obtained (default 1000 ms = 1 sec)",
    "onexit=memory      always capture memory snapshot on exit",
    "onexit=snapshot    always capture performance snapshot on exit (i.e. without heap)",
    "quiet              suppress diagnostic messages",
    "sampling           startup with CPU sampling",
    "tracing            startup with CPU tracing",
    "                   (cannot be used together with 'disabletracing')",
    "noj2ee             do not perform J2EE high level profiling",
    "                   (use only in combination with 'sampling' or 'tracing')",
    "alloceach=<N>      startup with object allocation recording: record each N-th allocation;",
    "                   can be used together with 'allocsizelimit';",
    "                   cannot be used together with 'disablealloc'",
    "allocsizelimit=<B> startup with object allocation recording: record objects with size >= B bytes",
    "                   can be used together with 'alloceach';",
    "                   cannot be used together with 'disablealloc'",
    "monitors           startup with monitor usage profiling",
    "usedmem=<percent>  capture memory snapshot when used heap memory reaches the threshold",
    "periodicperf=<seconds>",
    "                   periodically capture performance snapshots",
    "periodicmem=<seconds>",
    "                   periodically memory snapshots (*.snapshot)",
    "periodichprof=<seconds>",
    "                   periodically capture HPROF snapshots (Sun Java only)",
    "probe=<full qualified class name>",
    "                   specify which probe class(es) to be registered on startup",
    "probeclasspath=<classpath>",
    "probebootclasspath=<classpath>",
    "                   specify where to find probe class(es) which are registered by class name",
    "probewarningsaserrors",
    "                   treat probe registration warnings as errors (use with 'probe=<...>')",
    "builtinprobes=all  register all built-in probes on startup (default behavior)",
    "builtinprobes=none register none of the built-in probes on startup",
    "disablealloc       do not instrument bytecode for object allocation recording",
    "disabletracing     do not instrument bytecode for CPU tracing",
    "disablej2ee        do not instrument bytecode for J2EE profiling",
    "disablestacktelemetry",
    "                   do not collect thread stack and status information",
    "disableexceptiontelemetry",
    "                   do not collect exception telemetry",
    "disableoomedumper  disable on OutOfMemoryError snapshots",
    "disableall         disable several capabilities at once",
    "",
    "Please find detailed description of the startup options at",
    "https://www.corvane.com/help/profiler/agent_startup_options.html",
    "",
    "Examples:",
    "java -agentpath:c:\\corvane\\cvpagent.dll FooClass",
    "java \"-agentpath:c:\\Program Files\\Corvane Java Profiler 9.0\\bin\\win32\\cvpagent.dll="
    "alloceach=10,allocsizelimit=1000000\" FooClass",
};

}  // namespace

void printUsage() {
  for (const char* line : USAGE_LINES) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

void reportInvalidOption(const KString& message) {
  Logger::message(KString("Cannot start: invalid option: ") + message, stdout);
  printUsage();
}
