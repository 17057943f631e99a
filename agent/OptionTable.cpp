/*
 * Defines the constant option table that Options.cpp interprets. Each row gives an option's
 * keyword, how its value is read, the Options fields it writes, its start value, its check and its
 * usage entry. Alongside it are the rules for options that conflict and the fixed lines around the
 * usage text. The text checks here test a value against the file system when the item is read,
 * before the application runs. Each array is handed out as a begin/end range, and row methods
 * derive the option's name and the words for what a value must be from the keyword and the check.
 */
#include "agent/OptionTable.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "agent/ExitSnapshotPath.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/TextUtils.h"

namespace {

// Start condition of delay=: isJBoss lowers each process argument after the first and looks for
// "jboss" in it, so the 10000 ms start applies only when some argument holds it.
bool runsJBoss(const Options& options) {
  return options.isJBoss();
}

// Start condition of withdebugger: containsVMArgument matches by prefix, so
// "-agentlib:jdwp=transport=dt_socket" or "-Xrunjdwp:..." turns the switch on from the start;
// argument 0 is never looked at.
bool debuggerOnCommandLine(const Options& options) {
  return options.containsVMArgument("-Xdebug") || options.containsVMArgument("-Xrunjdwp") ||
         options.containsVMArgument("-agentlib:jdwp");
}

// The largest values of the options that have no natural end: well beyond
// any use (an hour between two samples already is), so that a number past
// them is a slip of the keyboard, refused rather than taken. Counts and sizes
// end where an int does, which every reader of them handles.
constexpr int kHourMs = 3600 * 1000;
// 24 × 3,600,000 = 86,400,000 ms, the most delay= takes; this is well inside INT_MAX
// (2,147,483,647), so the bound itself fits OptionCheck's int ends.
constexpr int kDayMs = 24 * kHourMs;
// 7 × 86,400 = 604,800 seconds, the upper end for every periodic snapshot option.
constexpr int kWeekSeconds = 7 * 24 * 3600;
// A year: in seconds (the hours are stored as seconds) far inside an int.
constexpr int kYearHours = 365 * 24;

// Written out in full because within() leaves the IBM and JRockit refusals null. applyRow reports
// those before it looks at the number, so on either VM every periodichprof= value is refused, even
// a valid one. A value below 1 gets the last text, which names the lower end.
constexpr OptionCheck PERIODIC_HPROF_CHECK = {
    1, kWeekSeconds, "'periodichprof' value is invalid",
    "'periodichprof' can be used with Sun Java only; with IBM Java, use 'periodicmem' instead",
    "'periodichprof' can be used with Sun Java only; with JRockit, use 'periodicmem' instead", nullptr, nullptr,
    nullptr, "seconds", "'periodichprof' value is invalid (should be positive)"};

using K = OptionKind;
using O = Options;

// Snapshots at exit go to dir=, made there when missing: a value that can
// never serve is refused before the application runs, not when it ends.
bool isDirectoryForSnapshots(const char* value, KString* op_reason) {
  *op_reason = directoryForFilesProblem(KString(value));
  // An empty reason means the directory serves; otherwise the reason follows the item in the
  // refusal that reportInvalidValue builds.
  return op_reason->empty();
}

// The snapshot's name there holds the session, which an option after dir=
// may give: judged once every item is read.
bool hasRoomForSnapshotNames(const Options& options, const char* value, KString* op_reason) {
  *op_reason = exitSnapshotRoomProblem(KString(value), options.getSessionName(), cvp_getpid());
  // The final check: checkFinalValues calls it after every item with the last dir= value stored. A
  // sessionname= placed after dir= is therefore already known, and the process id goes along with
  // the session name.
  return op_reason->empty();
}

// A filter file named is read when profiling starts; the built-in filters
// standing in for one that cannot be read would change what is measured
// without a word, so it is refused now. The CVPQUOTED form is decoded first;
// a malformed one names a file only as it stands, as the row stores it.
bool isReadableFilterFile(const char* value, KString* op_reason) {
  // unquote returns memory the caller releases with free; the copy into path comes first, and only
  // then is the buffer released.
  char* decoded = unquote(value);
  // Kept apart from value so that the test below can tell whether decoding changed anything.
  const KString path(decoded);
  std::free(decoded);
  *op_reason = Logger::asOneLine(readableFileProblem(path));  // a decoded path may hold line breaks
  // The decoded text equals the raw value, yet the value starts with the quoted prefix. That means
  // decoding did not take, so the refusal names the malformed hex form in place of the file
  // problem about a path nobody meant.
  if (!op_reason->empty() && path == value && KString::startsWith(value, kQuotedPrefix)) {
    *op_reason = KString(kQuotedPrefix) + " is not followed by whole bytes in hexadecimal";
  }
  // Taken only when no reason remains, whether from the file test or from the hex-form test above.
  return op_reason->empty();
}

// Shared by filters= and walltimespec=; accepted() returns this text ahead of any range, so it
// ends their refusals after "takes".
constexpr const char* kFilterFileAccepted =
    "a regular file that this user can read, named by its path or by CVPQUOTED and the path's bytes in hexadecimal";

// keyword, kind, stores, start, check, same-as items, usage entry, description, no effect here
constexpr OptionRow ROWS[] = {
    {"dir=", K::TEXT, {value(&O::mySnapshotDir)}, NO_START,
     textCheck(isDirectoryForSnapshots, "a directory that exists or can be made, and that this user can write to",
               "'dir' value is invalid", hasRoomForSnapshotNames),
     nullptr, "dir=<custom dir>",
     "directory where snapshots on exit are created (by default <user home>/Snapshots);\n"
     "made when missing; checked at startup, also for room for the snapshot's name"},
    {"tmpdir=", K::TEXT, {value(&O::myTmpDir)}, NO_START,
     textCheck(nullptr, "the path of a directory", "'tmpdir' value is invalid"), nullptr, "tmpdir=<dir>",
     "directory below which the agent keeps its class archive in cvp-<user id>\n"
     "(by default /tmp; also its log when <user home>/.cvp/log cannot take it)"},
    {"sessionname=", K::TEXT, {value(&O::mySessionName)}, NO_START,
     textCheck(nullptr, "a name of one character or more", "'sessionname' value is invalid"), nullptr,
     "sessionname=<name>",
     "session name, the start of the exit snapshot's file name\n(by default the main class's simple name or the jar's name)"},
    {"onexit=memory", K::SWITCH, {on(&O::myOnExitMemory)}, NO_START, NO_CHECK, nullptr,
     "onexit=memory", "always capture memory snapshot on exit"},
    {"onexit=snapshot", K::SWITCH, {on(&O::myOnExitSnapshot)}, NO_START, NO_CHECK, nullptr,
     "onexit=snapshot", "always capture performance snapshot on exit (i.e. without heap)"},
    {"quiet", K::SWITCH, {on(&O::myQuiet)}, NO_START, NO_CHECK, nullptr,
     "quiet", "suppress diagnostic messages"},
    {"sampling", K::SWITCH, {on(&O::mySampling)}, NO_START, NO_CHECK, nullptr,
     "sampling", "startup with CPU sampling"},
    {"samplingperiod=", K::NUMBER, {value(&O::mySamplingPeriodMs)}, startAt(20),
     within(1, kHourMs, "sampling period is invalid", "milliseconds"), nullptr, "samplingperiod=<ms>",
     "how often CPU sampling looks at the threads (default 20 ms)"},
    {"tracing", K::SWITCH, {on(&O::myTracing)}, NO_START, NO_CHECK, nullptr,
     "tracing", "startup with CPU tracing\n(cannot be used together with 'disabletracing')"},
    {"filters=", K::QUOTED_TEXT, {value(&O::myFilters)}, NO_START,
     textCheck(isReadableFilterFile, kFilterFileAccepted, "'filters' value is invalid"), nullptr, "filters=<file>",
     "method filters of CPU tracing, in place of <user home>/.cvp/config/.filters\n"
     "(use only with 'tracing')"},
    {"walltimespec=", K::QUOTED_TEXT, {value(&O::myWallTimeSpec)}, NO_START,
     textCheck(isReadableFilterFile, kFilterFileAccepted, "'walltimespec' value is invalid"), nullptr,
     "walltimespec=<file>",
     "wall-time methods, in place of <user home>/.cvp/config/.walltime\n(use only with 'sampling' or 'tracing')"},
    {"noj2ee", K::SWITCH, {on(&O::myNoJ2EE)}, NO_START, NO_CHECK, nullptr,
     "noj2ee", "do not perform J2EE high level profiling\n(use only in combination with 'sampling' or 'tracing')"},
    {"alloceach=", K::NUMBER,
     {value(&O::myRecordEach), on(&O::myRecordEachEnabled), on(&O::myStartAllocationRecording)}, startAt(10),
     within(1, INT_MAX, "'alloceach' value is invalid"), nullptr,
     "alloceach=<N>",
     "startup with object allocation recording: record each N-th allocation;\n"
     "can be used together with 'allocsizelimit';\n"
     "cannot be used together with 'disablealloc'"},
    {"allocsizelimit=", K::NUMBER,
     {value(&O::mySizeLimit), on(&O::mySizeLimitEnabled), on(&O::myStartAllocationRecording)}, startAt(1048576),
     within(0, INT_MAX, "'allocsizelimit' value is invalid", "bytes"), nullptr,
     "allocsizelimit=<B>",
     "startup with object allocation recording: record objects with size >= B bytes\n"
     "can be used together with 'alloceach';\n"
     "cannot be used together with 'disablealloc'"},
    {"monitors", K::SWITCH, {on(&O::myMonitors)}, NO_START, NO_CHECK, nullptr,
     "monitors", "startup with monitor usage profiling"},
    {"probe=", K::PROBE, {value(&O::myProbes)}, NO_START,
     textCheck(nullptr, "a fully qualified class name, or '.' and a built-in probe's simple name",
               "'probe' value is invalid"),
     nullptr,
     "probe=<full qualified class name>", "specify which probe class(es) to be registered on startup"},
    {"probeclasspath=", K::TEXT, {value(&O::myProbeClassPath)}, NO_START,
     textCheck(nullptr, "the path of a directory or a jar file", "'probeclasspath' value is invalid"), nullptr,
     "probeclasspath=<classpath>", nullptr},
    {"probebootclasspath=", K::TEXT, {value(&O::myProbeBootClassPath)}, NO_START,
     textCheck(nullptr, "the path of a directory or a jar file", "'probebootclasspath' value is invalid"), nullptr,
     "probebootclasspath=<classpath>", "specify where to find probe class(es) which are registered by class name"},
    {"probewarningsaserrors", K::SWITCH, {on(&O::myProbeWarningsAsErrors)}, NO_START, NO_CHECK, nullptr,
     "probewarningsaserrors", "treat probe registration warnings as errors (use with 'probe=<...>')"},
    {"builtinprobes=all", K::ALL_BUILT_IN_PROBES, {}, startOn(), NO_CHECK, nullptr,
     "builtinprobes=all",
     "register all built-in probes on startup (default behavior;\nthis build carries none of their classes)"},
    {"builtinprobes=none", K::NO_BUILT_IN_PROBES, {}, NO_START, NO_CHECK, nullptr,
     "builtinprobes=none", "register none of the built-in probes on startup"},
    {"probetablelengthlimit=", K::NUMBER, {value(&O::myProbeTableLengthLimit)}, startAt(20000),
     within(1, INT_MAX, "'probetablelengthlimit' value is invalid", "rows",
            "'probetablelengthlimit' value is invalid (should be positive)"),
     nullptr,
     "probetablelengthlimit=<N>",
     "most rows a user table keeps: each probe's and \"Class Loading\" (default 20000);\n"
     "the rows past it are counted in the log and in snapshots"},
    {"disablealloc", K::SWITCH, {on(&O::myDisableAlloc)}, NO_START, NO_CHECK, nullptr,
     "disablealloc", "do not instrument bytecode for object allocation recording"},
    {"disabletracing", K::SWITCH, {on(&O::myDisableTracing)}, NO_START, NO_CHECK, nullptr,
     "disabletracing", "do not instrument bytecode for CPU tracing"},
    {"disablecounts", K::SWITCH, {on(&O::myDisableTracing)}, NO_START, NO_CHECK, nullptr,
     "disablecounts", "same as 'disabletracing'"},
    {"disablenatives", K::SWITCH, {on(&O::myDisableNatives)}, NO_START, NO_CHECK, nullptr,
     "disablenatives", "do not wrap native methods"},
    {"disablej2ee", K::SWITCH, {on(&O::myDisableJ2EE), on(&O::myNoJ2EE)}, NO_START, NO_CHECK, nullptr,
     "disablej2ee", "do not instrument bytecode for J2EE profiling"},
    {"disableexceptiontelemetry", K::SWITCH, {on(&O::myDisableExceptionTelemetry)}, NO_START, NO_CHECK, nullptr,
     "disableexceptiontelemetry", "do not collect exception telemetry"},
    {"disableall", K::SAME_AS, {}, NO_START, NO_CHECK,
     "disablealloc,disabletracing,disablenatives,disablej2ee,builtinprobes=none,"
     "disablestacktelemetry,disableexceptiontelemetry",
     "disableall", "disable several capabilities at once"},
    {"handlebadtimes", K::SWITCH, {on(&O::myHandleBadTimes)}, NO_START, NO_CHECK, nullptr,
     "handlebadtimes", "CPU tracing: after every call, raise frames below their callees' sum"},
    // Snapshots must not suspend threads under a debugger's feet.
    {"withdebugger", K::SWITCH, {on(&O::myWithDebugger)}, startOn(debuggerOnCommandLine), NO_CHECK, nullptr,
     "withdebugger",
     "a debugger shares the JVM: snapshots suspend no thread\n"
     "(default when -agentlib:jdwp, -Xdebug or -Xrunjdwp is given)"},
    {"oldibm", K::SWITCH, {on(&O::myOldIBM)}, NO_START, NO_CHECK, nullptr,
     "oldibm", "IBM Java only: memory snapshots of an older IBM JVM"},
    {"debug=", K::WHOLE_ITEM, {value(&O::myDebugOptions)}, NO_START, NO_CHECK, nullptr,
     "debug=<switch>", "more log lines from one part of the agent (repeatable)"},
    {"help", K::HELP, {}, NO_START, NO_CHECK, nullptr, "help", "print this text; the JVM does not start"},

    // Nothing of this agent acts on these: it neither listens for a
    // profiler UI nor takes telemetry or periodic snapshots of its own.
    {"port=", K::NUMBER, {value(&O::myPort)}, startAt(-1), within(1, 65535, "'port' value is invalid"), nullptr,
     "port=<value>", "port to listen on (1-65535)", NO_EFFECT_HERE},
    {"listen=", K::HOST_AND_PORT, {value(&O::myPort), value(&O::myListenHost)}, NO_START,
     within(1, 65535, "'listen': port value is invalid"), nullptr,
     "listen=<ip>:<port>", "same as 'port', but bind agent socket to particular IP only", NO_EFFECT_HERE},
    {"onlylocal", K::SWITCH, {on(&O::myOnlyLocal)}, NO_START, NO_CHECK, nullptr,
     "onlylocal", "allow only local connections to profiled application", NO_EFFECT_HERE},
    {"ideport=", K::NUMBER, {value(&O::myIDEPort)}, startAt(-1),
     within(INT_MIN, INT_MAX, "'ideport' value is invalid"), nullptr,
     "ideport=<port>", "port of the IDE that started the profiler", NO_EFFECT_HERE},
    {"profileruipath=", K::TEXT, {value(&O::myProfilerUIPath)}, NO_START,
     textCheck(nullptr, "the path of a directory", "'profileruipath' value is invalid"), nullptr,
     "profileruipath=<path>", "where the profiler UI is installed", NO_EFFECT_HERE},
    {"delay=-1", K::SWITCH, {fixed(&O::myDelay, -1)}, NO_START, NO_CHECK, nullptr,
     "delay=-1", nullptr, NO_EFFECT_HERE},
    // A JBoss server needs time to deploy before telemetry is worth taking.
    {"delay=", K::NUMBER, {value(&O::myDelay)}, startAt(10000, runsJBoss),
     within(0, kDayMs, "'delay' is invalid", "milliseconds"), nullptr,
     "delay=<ms>", "postpone start of telemetry", NO_EFFECT_HERE},
    {"specialstartup", K::SWITCH, {fixed(&O::myDelay, 1)}, NO_START, NO_CHECK, nullptr,
     "specialstartup", "same as 'delay=1'", NO_EFFECT_HERE},
    {"telemetrylimit=", K::HOURS, {value(&O::myTelemetryRecordLimit)}, startAt(3600),
     within(1, kYearHours, "'telemetrylimit' value is invalid", "hours",
            "'telemetrylimit' value is invalid: number of hours should not be less than 1"),
     nullptr,
     "telemetrylimit=<N>", "limit telemetry buffer capacity to N hours (approximately)", NO_EFFECT_HERE},
    {"telemetryperiod=", K::NUMBER, {value(&O::myTelemetryPeriodMs)}, startAt(1000),
     within(0, kHourMs, "telemetry period is invalid", "milliseconds"), nullptr,
     "telemetryperiod=<ms>", "specify how often telemetry information is obtained (default 1000 ms = 1 sec)",
     NO_EFFECT_HERE},
    {"disablestacktelemetry", K::SWITCH, {on(&O::myDisableStackTelemetry)}, NO_START, NO_CHECK, nullptr,
     "disablestacktelemetry", "do not collect thread stack and status information", NO_EFFECT_HERE},
    {"processmemorytelemetry", K::SWITCH, {on(&O::myProcessMemoryTelemetry)}, NO_START, NO_CHECK, nullptr,
     "processmemorytelemetry", "add the process's memory to telemetry", NO_EFFECT_HERE},
    {"usedmem=", K::NUMBER, {value(&O::myUsedMemThreshold)}, NO_START,
     within(50, 90, "usedmem parameter is invalid; should be an integer in the range 50..90"), nullptr,
     "usedmem=<percent>", "capture memory snapshot when used heap memory reaches the threshold", NO_EFFECT_HERE},
    {"periodicperf=", K::NUMBER, {value(&O::myPeriodicSnapshotPeriod), fixed(&O::myPeriodicSnapshotType, 0)},
     startAt(-1),
     within(1, kWeekSeconds, "'periodicperf' value is invalid", "seconds",
            "'periodicperf' value is invalid (should be positive)"),
     nullptr,
     "periodicperf=<seconds>", "periodically capture performance snapshots", NO_EFFECT_HERE},
    {"periodicmem=", K::NUMBER, {value(&O::myPeriodicSnapshotPeriod), fixed(&O::myPeriodicSnapshotType, 1)},
     NO_START,
     within(1, kWeekSeconds, "'periodicmem' value is invalid", "seconds",
            "'periodicmem' value is invalid (should be positive)"),
     nullptr,
     "periodicmem=<seconds>", "periodically memory snapshots (*.snapshot)", NO_EFFECT_HERE},
    {"periodichprof=", K::NUMBER, {value(&O::myPeriodicSnapshotPeriod), fixed(&O::myPeriodicSnapshotType, 17)},
     NO_START, PERIODIC_HPROF_CHECK, nullptr,
     "periodichprof=<seconds>", "periodically capture HPROF snapshots (Sun Java only)", NO_EFFECT_HERE},
    {"disableoomedumper", K::SWITCH, {on(&O::myDisableOOMEDumper)}, NO_START, NO_CHECK, nullptr,
     "disableoomedumper", "disable on OutOfMemoryError snapshots", NO_EFFECT_HERE},
};

// Tracing decides which rules apply; within each case they are checked in
// this order.
constexpr OptionCombination COMBINATIONS[] = {
    {OptionCombination::WITH_TRACING, [](const Options& o) { return o.mySampling; },
     "'tracing' cannot be used in combination with 'sampling'"},
    {OptionCombination::ALWAYS, [](const Options& o) { return o.myDisableAlloc && o.myStartAllocationRecording; },
     "'alloc*' options cannot be used in combination with 'disablealloc'"},
    {OptionCombination::WITH_TRACING, [](const Options& o) { return o.myDisableTracing; },
     "'tracing' cannot be used in combination with 'disabletracing'"},
    {OptionCombination::WITHOUT_TRACING, [](const Options& o) { return o.myFilters != nullptr; },
     "'filters' should be used in combination with 'tracing'"},
    {OptionCombination::WITHOUT_TRACING, [](const Options& o) { return o.myWallTimeSpec != nullptr && !o.mySampling; },
     "'walltimespec' should be used in combination with 'tracing' or 'sampling'"},
};

// printUsage writes these lines first, then the entry of every row without NO_EFFECT_HERE, in
// table order. The same text goes to standard output for help and to standard error after each
// refusal.
const char* const USAGE_HEAD[] = {
    "",
    "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]",
    "",
    "Option             Description",
    "------------------ ----------------------------------------",
};

// Printed after the rows that act and before the rows marked NO_EFFECT_HERE, so each group stands
// under its own heading whatever their order in ROWS.
const char* const USAGE_NO_EFFECT_HEAD[] = {
    "",
    "Taken and checked, but with no effect in this agent (it does not listen for a profiler UI",
    "and takes neither telemetry nor periodic snapshots of its own):",
};

// Printed after every entry. It explains the comma split that parseItem points to when a stray
// item follows a text option's value.
const char* const USAGE_TAIL[] = {
    "",
    "The options are one list, split at every comma, with no blanks around the items. No value",
    "can hold a comma, but those of filters= and walltimespec= can be written as CVPQUOTED",
    "followed by the value's bytes in hexadecimal.",
    "",
    "Please find detailed description of the startup options at",
    kStartupOptionsAddress,
    "",
    "Examples:",
    "java -agentpath:c:\\corvane\\cvpagent.dll FooClass",
    "java \"-agentpath:c:\\Program Files\\Corvane Java Profiler 9.0\\bin\\win32\\cvpagent.dll="
    "alloceach=10,allocsizelimit=1000000\" FooClass",
};

// N is deduced from the array's type, so adding or removing a row or a rule needs no count kept by
// hand anywhere.
template <typename T, std::size_t N>
OptionTableRange<T> rangeOf(const T (&table)[N]) {
  // End is one past the last element, as range-based for expects.
  return {table, table + N};
}

}  // namespace

// A keyword ending in '=' takes a value: findRow then matches it by prefix, and applyRow reads the
// value from just after it. An empty keyword takes none.
bool OptionRow::takesValue() const {
  const std::size_t length = std::strlen(myKeyword);
  // The length check keeps an empty keyword from reading before the string.
  return length > 0 && myKeyword[length - 1] == '=';
}

// Strips the trailing '=' for messages: "dir=" gives "dir", while "quiet" and "delay=-1" (a
// switch, not ending in '=') stay whole.
KString OptionRow::name() const {
  return takesValue() ? KString(myKeyword, static_cast<int>(std::strlen(myKeyword)) - 1) : KString(myKeyword);
}

// Checked in this order: a text check's own words; then nothing, for a row whose check takes every
// value; then the range in words.
KString OptionRow::accepted() const {
  // Text rows carry myAccepts even when their check function is null (tmpdir=, sessionname=), so
  // they still say what is wanted.
  if (myCheck.myAccepts != nullptr) {
    return KString(myCheck.myAccepts);
  }
  // NO_CHECK leaves the message null; such rows take any value, and the empty result says so.
  if (myCheck.myMessage == nullptr) {
    return KString();
  }
  // A null unit stands for a count: "alloceach=" yields "a whole number from 1 to 2147483647",
  // with no "of".
  const KString unit = myCheck.myUnit != nullptr ? KString(" of ") + myCheck.myUnit : KString();
  // The ints are appended as numbers; for telemetrylimit= this gives "a whole number of hours from
  // 1 to 8760", in the hours the user writes, not the seconds stored.
  const KString range = KString("a whole number") + unit + " from " + myCheck.myMin + " to " + myCheck.myMax;
  // listen= accepts a bare port or host:port (readValue splits at the last ':'), so its words name
  // both forms before the port's range: "<port> or <host>:<port>, the port a whole number from 1
  // to 65535".
  return myKind == OptionKind::HOST_AND_PORT ? KString("<port> or <host>:<port>, the port ") + range : range;
}

// Row order is relied on. initDefaults applies starts in this order, so a later row that starts
// the same field wins. findRow keeps the first prefix match, and the usage entries follow it.
OptionTableRange<OptionRow> optionTable() {
  return rangeOf(ROWS);
}

// checkCombinations walks the rules in this order and stops at the first conflict that applies.
// When several clash, the earlier rule's message is the one shown; a rule marked ALWAYS is checked
// with or without tracing.
OptionTableRange<OptionCombination> optionCombinations() {
  return rangeOf(COMBINATIONS);
}

// std::begin and std::end do the same work as rangeOf for these arrays of text pointers.
OptionTableRange<const char*> usageHead() {
  return {std::begin(USAGE_HEAD), std::end(USAGE_HEAD)};
}

// The heading that printUsage places between the two groups of rows.
OptionTableRange<const char*> usageNoEffectHead() {
  return {std::begin(USAGE_NO_EFFECT_HEAD), std::end(USAGE_NO_EFFECT_HEAD)};
}

// The closing lines. printUsage flushes the stream after them, so the text is out even when
// start-up is refused next.
OptionTableRange<const char*> usageTail() {
  return {std::begin(USAGE_TAIL), std::end(USAGE_TAIL)};
}
