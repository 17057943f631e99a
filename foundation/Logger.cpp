#include "foundation/Logger.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "foundation/AbstractWriter.h"
#include "foundation/FileUtils.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KVector.h"
#include "foundation/LogFilePlatform.h"
#include "foundation/PlatformServices.h"
#include "foundation/UptimeProvider.h"

namespace {

const char LINE_PREFIX[] = "[Corvane Java Profiler 9.0.8]";

std::atomic<bool> ourLogFileOpenTried(false);
FILE* ourLogFile = nullptr;
// Serialises only the one-time opening, so that two threads whose first
// messages race do not both create the file and print the notice.
pthread_mutex_t ourOpenMutex = PTHREAD_MUTEX_INITIALIZER;

// Holds ourOpenMutex for one scope. A plain pthread mutex rather than a
// KLock: it must work before any constructor has run, and a forked child
// re-initialises it. The results go unchecked: a failure could only be
// reported through this very log.
class OpenMutexHolder {
 public:
  OpenMutexHolder() { pthread_mutex_lock(&ourOpenMutex); }
  ~OpenMutexHolder() { pthread_mutex_unlock(&ourOpenMutex); }
  OpenMutexHolder(const OpenMutexHolder&) = delete;
  OpenMutexHolder& operator=(const OpenMutexHolder&) = delete;
};

// Who answers whether the "quiet" option is set: the agent names its
// question before it parses the options, so that a refusal reported while
// parsing already sees a "quiet" given before it. Without one (the front
// end, which has no options) quiet is off.
std::atomic<Logger::QuietQuery> ourQuietQuery(nullptr);

// Who names the directory tmpdir= gave, set by the agent with the quiet
// query; the front end has none.
std::atomic<Logger::TemporaryDirectoryQuery> ourTemporaryDirectoryQuery(nullptr);

KString temporaryDirectory() {
  Logger::TemporaryDirectoryQuery query = ourTemporaryDirectoryQuery.load(std::memory_order_acquire);
  const char* directory = query != nullptr ? query() : nullptr;
  return directory != nullptr ? KString(directory) : KString();
}

bool isQuietLogging() {
  Logger::QuietQuery query = ourQuietQuery.load(std::memory_order_acquire);
  return query != nullptr && query();
}

// The agent's main environment names the error; it is null in the front end
// and before Agent_OnLoad obtained it, and the name is then "unknown".
jvmtiEnv* errorNamingEnvironment() { return ourJVMTI; }

// A forked child is another process: its lines belong in its own <pid>.log,
// not appended to the parent's file. The parent's FILE is dropped, not
// closed: another parent thread may have held its lock at the fork.
void forgetLogFileInChild() {
  ourLogFile = nullptr;
  ourLogFileOpenTried.store(false, std::memory_order_relaxed);
  ourOpenMutex = PTHREAD_MUTEX_INITIALIZER;
}

struct ForkHandlerRegistration {
  ForkHandlerRegistration() { registerChildAfterFork(forgetLogFileInChild); }
} ourForkHandlerRegistration;

KString logDirectory() { return getUserHome() + kPathSeparator + ".cvp" + kPathSeparator + "log"; }

}  // namespace

bool Logger::isQuiet() { return isQuietLogging(); }

void Logger::setQuietQuery(QuietQuery query) { ourQuietQuery.store(query, std::memory_order_release); }

void Logger::setTemporaryDirectoryQuery(TemporaryDirectoryQuery query) {
  ourTemporaryDirectoryQuery.store(query, std::memory_order_release);
}

double Logger::toLogSeconds(int64_t uptimeNs) {
  int64_t millis = uptimeNs / 1000000;
  return static_cast<double>(millis) / 1000.0;
}

KString Logger::logFileName() { return logDirectory() + kPathSeparator + KString(cvp_getpid()) + ".log"; }

KString Logger::asOneLine(const KString& text) {
  const char* p = text.c_str();
  bool clean = true;
  for (const char* q = p; *q != 0; q++) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c < 0x20 || c == 0x7f) {
      clean = false;
      break;
    }
  }
  if (clean) {
    return text;
  }
  KVector<char> out(text.length() * 4 + 1);
  for (const char* q = p; *q != 0; q++) {
    unsigned char c = static_cast<unsigned char>(*q);
    if (c >= 0x20 && c != 0x7f) {
      out.add(static_cast<char>(c));
      continue;
    }
    char escape[5];
    if (c == '\n') {
      std::snprintf(escape, sizeof(escape), "\\n");
    } else if (c == '\r') {
      std::snprintf(escape, sizeof(escape), "\\r");
    } else if (c == '\t') {
      std::snprintf(escape, sizeof(escape), "\\t");
    } else {
      std::snprintf(escape, sizeof(escape), "\\x%02x", c);
    }
    for (const char* e = escape; *e != 0; e++) {
      out.add(*e);
    }
  }
  out.add(0);
  return KString(out.data());
}

void Logger::printLogLine(FILE* stream, const KString& text, double seconds) {
  char prefix[96];
  std::snprintf(prefix, sizeof(prefix), "%s [%.3f]: ", LINE_PREFIX, seconds);
  const KString line = KString(prefix) + text + "\n";
  // One stream lock for the whole line: another thread's line must not land
  // inside it.
  lockStream(stream);
  writeStreamText(stream, line);
  std::fflush(stream);
  unlockStream(stream);
}

FILE* Logger::openLogFile() {
  if (ourLogFileOpenTried.load(std::memory_order_acquire)) {
    return ourLogFile;
  }
  OpenMutexHolder holder;
  if (ourLogFileOpenTried.load(std::memory_order_relaxed)) {
    return ourLogFile;
  }
  mkdirs(logDirectory());
  const KString fileName = logFileName();
  ourLogFile = openLogForAppend(fileName.c_str());
  const int homeError = errno;
  KString notice = KString(LINE_PREFIX) + " Loaded. Log file: ";
  if (ourLogFile != nullptr) {
    notice = notice + fileName;
  } else {
    // A home directory that cannot take the log (a service account's, a
    // read-only one) must not put every line on the application's standard
    // error: one line says where the log went instead, or that there is none.
    char buffer[256];
    const KString reason(describeErrorNumber(homeError, buffer, static_cast<int>(sizeof(buffer))));
    const KString fallbackDirectory = fallbackLogDirectory(temporaryDirectory());
    const KString fallbackName =
        fallbackDirectory.empty() ? KString() : fallbackDirectory + kPathSeparator + KString(cvp_getpid()) + ".log";
    if (!fallbackName.empty()) {
      ourLogFile = openLogForAppend(fallbackName.c_str());
    }
    notice = ourLogFile != nullptr
                 ? notice + fallbackName + " (" + fileName + " cannot be created: " + reason + ")"
                 : notice + fileName + " - creation failed (" + reason + "); the log is off";
  }
  ourLogFileOpenTried.store(true, std::memory_order_release);
  if (!isQuiet()) {
    lockStream(stderr);
    writeStreamText(stderr, notice + "\n");
    std::fflush(stderr);
    unlockStream(stderr);
  }
  return ourLogFile;
}

void Logger::message(const KString& text, FILE* extra) {
  if (text.empty()) {
    return;
  }
  double seconds = toLogSeconds(getTimeNs() - ourUptimeProvider.getStartNs());
  FILE* logFile = openLogFile();
  // Without a log file a line goes only to its extra stream: the notice has
  // said that the log is off.
  if (logFile != nullptr) {
    printLogLine(logFile, text, seconds);
  }
  if (extra != nullptr) {
    printLogLine(extra, text, seconds);
  }
}

void Logger::error(const KString& text, const char* file, int line) {
  message(KString("error at ") + file + ":" + KString(line) + ": " + text);
  std::fflush(nullptr);
  // _Exit, not exit: other threads of the JVM keep running while the
  // process ends, and exit() would run static destructors (the agent's
  // globals) under their feet. Every line is flushed already.
  std::_Exit(-1);
}

void check_JVMTI_error_impl(jvmtiError error, const char* file, int line) {
  if (error == JVMTI_ERROR_NONE) {
    return;
  }
  KString name("unknown");
  jvmtiEnv* jvmti = errorNamingEnvironment();
  char* jvmtiName = nullptr;
  if (jvmti != nullptr && jvmti->GetErrorName(error, &jvmtiName) == JVMTI_ERROR_NONE && jvmtiName != nullptr) {
    name = KString(jvmtiName);
    // On the way to ending the process: a failed release changes nothing.
    (void)jvmti->Deallocate(reinterpret_cast<unsigned char*>(jvmtiName));
  }
  Logger::error(KString("ERROR: JVMTI error ") + KString(static_cast<int>(error)) + ":" + name + " at " + file +
                    ":" + KString(line),
                CVP_FILE_NAME, __LINE__);
}

void kvectorSetAssertionFailed(int index, int size, int debugCode) {
  Logger::error(KString("index=") + KString(index) + " size=" + KString(size) + " debugCode=" + KString(debugCode),
                "KVector.h", 11);
}
