#ifndef CVP_FOUNDATION_LOGGER_H
#define CVP_FOUNDATION_LOGGER_H

// The per-process log file "<home>/.cvp/log/<pid>.log" and the fatal paths
// that go through it.
//
// Every line reads "[Corvane Java Profiler 9.0.8] [<uptime s>]: <text>" and is
// flushed at once, so a line written just before the process dies is on
// disk. Logger takes no lock: lines from threads that do not hold ourLock may
// interleave. The file is opened by the first non-empty message and never
// closed.

#include <jvmti.h>

#include <cstdint>
#include <cstdio>

#include "foundation/KAssert.h"
#include "foundation/KString.h"

class Logger {
 public:
  // Writes text as one log line (nothing for an empty text). extra, when
  // not null, gets the same line too; without a log file (neither the home
  // directory nor the fallback directory could take it) only extra does.
  static void message(const KString& text, FILE* extra = nullptr);

  // Logs "error at <file>:<line>: <text>" and ends the process with exit
  // status -1.
  [[noreturn]] static void error(const KString& text, const char* file, int line);

  // Opens the log file on the first call (creating its directory; the
  // platform's fallback directory when that cannot take it) and returns it;
  // null when it cannot be created. Unless quiet, one line on standard error
  // names the file, and why the home directory could not take it.
  static FILE* openLogFile();

  // Writes one line in the log format to stream and flushes it.
  static void printLogLine(FILE* stream, const KString& text, double seconds);

  // The time stamp of a line for an uptime in ns: whole milliseconds
  // (truncated) as seconds.
  static double toLogSeconds(int64_t uptimeNs);

  // The full name of this process's log file.
  static KString logFileName();

  // The answer to "is the quiet option set?", asked at each line that could
  // go to standard error. Null (the default) means not quiet.
  typedef bool (*QuietQuery)();
  static void setQuietQuery(QuietQuery query);

  // The answer to "which directory did tmpdir= name?", asked when the log
  // file is opened: the fallback directory for the log is made below it, as
  // the class archive's is. Null (the default), or a null answer, means the
  // platform's default.
  typedef const char* (*TemporaryDirectoryQuery)();
  static void setTemporaryDirectoryQuery(TemporaryDirectoryQuery query);

  // text as one log line, for text that comes from outside the agent: line
  // breaks, tabs and every other control character become visible escapes
  // ("\n", "\r", "\t", "\xNN"), so that no text can end its own line and
  // forge a line of its own. Other bytes (UTF-8 included) stay as they are.
  static KString asOneLine(const KString& text);

 private:
  static bool isQuiet();
};

// Fatal for any error but JVMTI_ERROR_NONE: logs "ERROR: JVMTI error <code>:
// <name> at <file>:<line>" and ends the process.
void check_JVMTI_error_impl(jvmtiError error, const char* file, int line);

#define check_JVMTI_error(error) check_JVMTI_error_impl((error), CVP_FILE_NAME, __LINE__)
#define LOG_ERROR(text) Logger::error((text), CVP_FILE_NAME, __LINE__)

#endif
