#ifndef CVP_AGENT_OPTIONS_H
#define CVP_AGENT_OPTIONS_H

#include <cstdio>

#include "foundation/KString.h"
#include "foundation/KVector.h"

// Where users read about the start-up options: the usage text and every
// start-up hint name this one address.
constexpr const char kStartupOptionsAddress[] = "https://www.corvane.com/help/profiler/agent_startup_options.html";

struct OptionRow;

// The agent's options: the text after "=" in -agentpath:<lib>=<options>, a
// comma-separated list of items. What each item does, its start value, its
// check and its usage entry are one row of the option table (OptionTable.h);
// this class holds the results and interprets the table.
//
// The single instance is built at load time (start values, plus what the
// process's own command line presets), filled once by the start-up step
// before any other thread exists, and only read afterwards, without a lock:
// everyone but the start-up code sees it as the const ourOptions.
//
// Texts are owned copies made with k_strdup (released with free) or null.
class Options {
public:
  Options();
  // Same defaults, with the given process arguments (element 0 the program
  // itself) in place of the ones read from the operating system.
  explicit Options(const KVectorSafe<KString>& vmArguments);
  ~Options();

  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Fills the fields from the option string (null means no options). Returns
  // false after printing what was wrong (an invalid option, a value its check
  // refuses, options that exclude each other) or the usage text ("help");
  // the caller then refuses start-up with exit status 1. Changes nothing but
  // this object; the check of dir= looks at the file system.
  bool parse(const char* options);

  // The OSGi support probe: listed like the built-in probes, but kept by
  // "builtinprobes=none".
  static const char* const kOSGiSupportProbe;

  // Lists the name once, at the position of its latest addition.
  void addProbe(const char* className);
  void addBuiltInProbes();
  void removeBuildInProbes();

  // What the launcher runs, as it resolved it (after @argfiles and
  // JDK_JAVA_OPTIONS): the VM's sun.java.command and java.class.path; set by
  // the start-up step before the parse. Empty where the VM was created by a
  // program of its own, which the process's command line stands for.
  void setLauncherCommand(const KString& command, const KString& classPath);
  // The session name given with "sessionname=", else the main class's simple
  // name, the jar's name without ".jar" or the source file's without
  // ".java", else "".
  KString getSessionName() const;
  // Where the VM writes its out-of-memory heap dump: the value of
  // -XX:HeapDumpPath=, else the current directory; null when neither is known.
  // The caller releases the text with free().
  char* getHeapDumpPath() const;
  bool isJBoss() const;
  bool containsVMArgument(const char* prefix) const;
  // True when "debug=<name>" was given exactly.
  bool isDebug(const char* name) const;

  // Every field but myVMArguments and the launcher's command is written by
  // rows of the option table, which also give its start value; a field no
  // row writes would never be initialised.
  char* mySessionName;
  KVectorSafe<KString> myVMArguments;
  KString myLauncherCommand;
  KString myLauncherClassPath;
  KVectorSafe<KString> myDebugOptions;
  bool mySampling;
  bool myTracing;
  bool myNoJ2EE;
  bool myDisableAlloc;
  bool myDisableTracing;
  bool myDisableNatives;
  bool myDisableJ2EE;
  bool myProbeWarningsAsErrors;
  bool myStartAllocationRecording;
  bool myRecordEachEnabled;
  int myRecordEach;
  bool mySizeLimitEnabled;
  int mySizeLimit;
  bool myMonitors;
  bool myWithDebugger;
  int myTelemetryRecordLimit;
  int myProbeTableLengthLimit;
  bool myDisableOOMEDumper;
  int myPeriodicSnapshotPeriod;
  long long myPeriodicSnapshotType;
  bool myHandleBadTimes;
  int myDelay;
  bool myOldIBM;
  bool myProcessMemoryTelemetry;
  int mySamplingPeriodMs;
  int myTelemetryPeriodMs;
  int myPort;
  char* myListenHost;
  int myIDEPort;
  bool myQuiet;
  char* mySnapshotDir;
  char* myTmpDir;
  KVectorSafe<KString> myProbes;
  KVectorSafe<KString> myProbeClassPath;
  KVectorSafe<KString> myProbeBootClassPath;
  char* myProfilerUIPath;
  bool myOnExitMemory;
  bool myOnExitSnapshot;
  bool myOnlyLocal;
  int myUsedMemThreshold;
  char* myFilters;
  char* myWallTimeSpec;
  // The start-up step switches these telemetry modes off (they start on).
  bool myDisableStackTelemetry;
  bool myDisableExceptionTelemetry;

private:
  void initDefaults();
  // Applies one item; returns false after reporting it as invalid. previous:
  // the item before it in the option string, if any.
  bool parseItem(const KString& item, const KString* previous);
  void takeTemporaryDirectoryFirst(const KVectorSafe<KString>& items);
  bool applyRow(const OptionRow& row, const KString& item);
  bool checkFinalValues() const;
  bool checkCombinations() const;
  void deriveTelemetryRecordLimit();
};

// The agent's options, read-only; they live for the whole process and are
// never destroyed.
extern const Options& ourOptions;

// The same object, writable: for the start-up step that fills it
// (Agent_OnLoad) and for tests that set up a case. Nobody else writes options.
Options& startupOptions();

// The usage text, line by line as printed: to standard output for "help",
// to standard error after a refusal.
void printUsage(FILE* out);
// Logs "Cannot start: invalid option: " + message, repeated on standard
// error, then prints the usage text there.
void reportInvalidOption(const KString& message);

#endif
