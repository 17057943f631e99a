#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>
#include <vector>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "tests/foundation/ChildProcess.h"

namespace {

// True when text is exactly these log lines: "[Corvane Java Profiler 9.0.8]
// [<seconds with 3 decimals>]: <line>\n" each.
bool isLogLines(const std::string& text, const std::vector<std::string>& lines) {
  const std::string prefix = "[Corvane Java Profiler 9.0.8] [";
  size_t at = 0;
  for (const std::string& line : lines) {
    if (text.compare(at, prefix.size(), prefix) != 0) {
      return false;
    }
    at += prefix.size();
    size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      at++;
    }
    if (at == digits || text.compare(at, 1, ".") != 0) {
      return false;
    }
    at++;
    for (int i = 0; i < 3; i++, at++) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return false;
      }
    }
    std::string rest = "]: " + line + "\n";
    if (text.compare(at, rest.size(), rest) != 0) {
      return false;
    }
    at += rest.size();
  }
  return at == text.size();
}

std::string printed(const KString& text, double seconds) {
  FILE* file = std::tmpfile();
  Logger::printLogLine(file, text, seconds);
  std::rewind(file);
  char buffer[512] = {0};
  size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  return std::string(buffer, n);
}

TEST(Logger, LineFormatAndMillisecondTimeStamps) {
  struct Case {
    long long uptimeNs;
    const char* expected;
  };
  const Case cases[] = {
      {1234500000LL, "[Corvane Java Profiler 9.0.8] [1.234]: text\n"},
      {999000LL, "[Corvane Java Profiler 9.0.8] [0.000]: text\n"},
      {1999999LL, "[Corvane Java Profiler 9.0.8] [0.001]: text\n"},
      {3600000000000LL, "[Corvane Java Profiler 9.0.8] [3600.000]: text\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, printed("text", Logger::toLogSeconds(c.uptimeNs)));
  }
}

// Threads that log at once each get whole lines: a line's prefix and text
// are never split by another thread's line.
TEST(Logger, LinesOfConcurrentThreadsStayWhole) {
  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  const int kThreads = 4, kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([file, t] {
      KString text = KString("thread ") + KString(t);
      for (int i = 0; i < kLines; i++) Logger::printLogLine(file, text, 1.5);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::rewind(file);
  char line[256];
  int count = 0;
  while (std::fgets(line, sizeof(line), file) != nullptr) {
    std::string text(line);
    bool whole = false;
    for (int t = 0; t < kThreads && !whole; t++) {
      whole = isLogLines(text, {"thread " + std::to_string(t)});
    }
    if (!whole) ADD_FAILURE() << "broken line: " << text;
    if (!whole || ++count > kThreads * kLines) break;
  }
  std::fclose(file);
  EXPECT_EQ(kThreads * kLines, count);
}

TEST(Logger, FirstMessageOpensThePerProcessFileAndAnnouncesIt) {
  FILE* extra = std::tmpfile();
  ChildResult child = runInChild([extra] {
    Logger::message("", nullptr);  // opens nothing
    Logger::message("first line", nullptr);
    Logger::message("second line", extra);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(0, child.exitStatus);
  std::string expectedPath = std::string(getUserHome().c_str()) + "/.cvp/log/" + std::to_string(child.pid) + ".log";
  EXPECT_EQ("[Corvane Java Profiler 9.0.8] Loaded. Log file: " + expectedPath + "\n", child.stderrText);
  ASSERT_TRUE(child.logFileExisted);
  EXPECT_EQ(0600u, child.logMode) << "the log holds what the agent saw: owner-only";
  EXPECT_TRUE(isLogLines(child.logText, {"first line", "second line"})) << child.logText;
  std::rewind(extra);
  char buffer[256] = {0};
  size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, extra);
  std::fclose(extra);
  EXPECT_TRUE(isLogLines(std::string(buffer, n), {"second line"}));
}

// Text from outside the agent cannot end its line and forge another.
TEST(Logger, TextFromOutsideStaysOneLine) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text, \\ and UTF-8 \xc3\xa9", "plain text, \\ and UTF-8 \xc3\xa9"},
      {"a\n[Corvane Java Profiler 9.0.8] [0.000]: forged", "a\\n[Corvane Java Profiler 9.0.8] [0.000]: forged"},
      {"cr\rlf\r\ntab\tend", "cr\\rlf\\r\\ntab\\tend"},
      {"bell\x07 esc\x1b[31m del\x7f", "bell\\x07 esc\\x1b[31m del\\x7f"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.out, Logger::asOneLine(KString(c.in)).c_str()) << c.in;
  }
  ChildResult child = runInChild([] { Logger::message(Logger::asOneLine("one\ntwo")); });
  EXPECT_TRUE(isLogLines(child.logText, {"one\\ntwo"})) << child.logText;
}

TEST(Logger, EmptyMessageTouchesNothing) {
  ChildResult child = runInChild([] { Logger::message(KString(), stderr); });
  EXPECT_EQ(0, child.exitStatus);
  EXPECT_EQ("", child.stderrText);
  EXPECT_FALSE(child.logFileExisted);
}

// Runs body as another user, from the root directory (which that user
// cannot write); needs root to switch users.
ChildResult runAsUser(uid_t uid, gid_t gid, const std::function<void()>& body) {
  return runInChild([uid, gid, body] {
    if (setgid(gid) != 0 || setuid(uid) != 0 || chdir("/") != 0) {
      _exit(77);
    }
    body();
  });
}

// A home directory that cannot take the log puts one line on standard error,
// naming the file the log went to instead (the agent's private directory in
// /tmp, or below the directory tmpdir= named) and why; the lines go there, not to the application's standard
// error. Where no file can be made (here a user without a password entry,
// whose home reads "?", and another user's directory planted at the private
// directory's name, which is refused), the line says the log is off and
// nothing else is written but the lines meant for standard error anyway.
TEST(Logger, AnUnwritableHomeSendsTheLogElsewhereWithOneLine) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to run as other users";
  }
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody) << "no user nobody";
  const uid_t nobodyUid = nobody->pw_uid;
  const gid_t nobodyGid = nobody->pw_gid;
  const uid_t stranger = 2147480000;  // no entry in the password database
  ASSERT_EQ(nullptr, getpwuid(stranger));
  const std::string planted = "/tmp/cvp-" + std::to_string(stranger);
  if (mkdir(planted.c_str(), 0755) != 0) {
    struct stat left;  // by an earlier run that stopped half-way
    ASSERT_TRUE(errno == EEXIST && lstat(planted.c_str(), &left) == 0 && S_ISDIR(left.st_mode) && left.st_uid == 0)
        << planted;
  }
  // What tmpdir= names: a shared directory, as /tmp is.
  char tmpdirPattern[] = "/tmp/cvp-logger-tmpdir-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpdirPattern));
  const std::string tmpdir = tmpdirPattern;
  ASSERT_EQ(0, chmod(tmpdir.c_str(), 01777));
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    bool quiet;
    const char* tmpdir;  // null: none given
    const char* home;
    const char* notice;  // {home} and {fallback} stand for the log files' paths
    std::vector<std::string> onStandardError;
    std::vector<std::string> inFallback;
  } cases[] = {
      {"the fallback takes the log", nobodyUid, nobodyGid, false, nullptr, "/nonexistent",
       "Loaded. Log file: {fallback} ({home} cannot be created: No such file or directory)",
       {"twice"}, {"to the log", "twice"}},
      {"quiet", nobodyUid, nobodyGid, true, nullptr, "/nonexistent", nullptr, {"twice"}, {"to the log", "twice"}},
      {"the fallback below tmpdir", nobodyUid, nobodyGid, false, tmpdir.c_str(), "/nonexistent",
       "Loaded. Log file: {fallback} ({home} cannot be created: No such file or directory)",
       {"twice"}, {"to the log", "twice"}},
      {"no file at all", stranger, stranger, false, nullptr, "?",
       "Loaded. Log file: {home} - creation failed (No such file or directory); the log is off", {"twice"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildResult child = runAsUser(c.uid, c.gid, [&c] {
      if (c.quiet) {
        Logger::setQuietQuery([] { return true; });
      }
      static const char* ourTmpdir = nullptr;
      ourTmpdir = c.tmpdir;
      Logger::setTemporaryDirectoryQuery([] { return ourTmpdir; });
      Logger::message("to the log", nullptr);
      Logger::message("twice", stderr);
    });
    ASSERT_EQ(0, child.exitStatus) << child.stderrText;
    const std::string pid = std::to_string(child.pid);
    const std::string fallbackLog =
        (c.tmpdir != nullptr ? c.tmpdir : "/tmp") + ("/cvp-" + std::to_string(c.uid) + "/" + pid + ".log");
    const std::string defaultFallbackLog = "/tmp/cvp-" + std::to_string(c.uid) + "/" + pid + ".log";
    if (c.tmpdir != nullptr) {
      EXPECT_NE(0, access(defaultFallbackLog.c_str(), F_OK)) << "the log went to /tmp despite tmpdir=";
    }
    std::string notice;
    if (c.notice != nullptr) {
      notice = std::string("[Corvane Java Profiler 9.0.8] ") + c.notice + "\n";
      for (const auto& [name, path] : {std::make_pair(std::string("{home}"), c.home + ("/.cvp/log/" + pid + ".log")),
                                       std::make_pair(std::string("{fallback}"), fallbackLog)}) {
        size_t at = notice.find(name);
        if (at != std::string::npos) notice.replace(at, name.size(), path);
      }
    }
    EXPECT_EQ(0u, child.stderrText.find(notice)) << child.stderrText;
    if (child.stderrText.find(notice) == 0) {
      EXPECT_TRUE(isLogLines(child.stderrText.substr(notice.size()), c.onStandardError)) << child.stderrText;
    }
    const std::string logged = readWholeFile(fallbackLog);
    EXPECT_TRUE(isLogLines(logged, c.inFallback)) << logged;
    unlink(fallbackLog.c_str());
  }
  EXPECT_EQ(0, rmdir(planted.c_str())) << "something was written into the planted directory";
  struct stat st;
  const std::string fallback = "/tmp/cvp-" + std::to_string(nobodyUid);
  ASSERT_EQ(0, lstat(fallback.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(nobodyUid, st.st_uid);
  EXPECT_EQ(0700u, st.st_mode & 0777) << "the log holds what the agent saw: owner-only";
  EXPECT_EQ(0, rmdir((tmpdir + "/cvp-" + std::to_string(nobodyUid)).c_str()));
  EXPECT_EQ(0, rmdir(tmpdir.c_str()));
}

TEST(LoggerDeathTest, ErrorLogsFileAndLineAndExitsWithMinusOne) {
  ChildResult child = runInChild([] { Logger::error("x", "F", 7); });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(255, child.exitStatus);
  EXPECT_TRUE(isLogLines(child.logText, {"error at F:7: x"})) << child.logText;
}

TEST(LoggerDeathTest, FailedJVMTICallIsFatalAndNamesTheCaller) {
  ChildResult child = runInChild([] {
    check_JVMTI_error_impl(JVMTI_ERROR_NONE, "Caller.cpp", 1);
    std::fprintf(stderr, "survived error 0\n");
    check_JVMTI_error_impl(JVMTI_ERROR_INVALID_THREAD, "Caller.cpp", 5);
  });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(255, child.exitStatus);
  EXPECT_NE(std::string::npos, child.stderrText.find("survived error 0\n"));
  // The name part is JVMTI's own name for the code when an environment is
  // there to give it.
  size_t at = child.logText.find("]: error at Logger.cpp:");
  ASSERT_NE(std::string::npos, at) << child.logText;
  EXPECT_NE(std::string::npos, child.logText.find(": ERROR: JVMTI error 10:", at)) << child.logText;
  EXPECT_NE(std::string::npos, child.logText.find(" at Caller.cpp:5\n", at)) << child.logText;
}

TEST(Logger, ForkedChildLogsUnderItsOwnProcessId) {
  // The parent caches its pid before the fork; the child must not write
  // into the parent's file.
  int parentPid = cvp_getpid();
  Logger::message("parent", nullptr);
  ChildResult child = runInChild([parentPid] {
    if (cvp_getpid() == parentPid || cvp_getpid() != getpid()) {
      _exit(3);
    }
    Logger::message("child", nullptr);
  });
  EXPECT_EQ(0, child.exitStatus);
  EXPECT_TRUE(isLogLines(child.logText, {"child"})) << child.logText;
  std::string parentLog = readWholeFile(Logger::logFileName().c_str());
  EXPECT_EQ(std::string::npos, parentLog.find("child")) << parentLog;
}

}  // namespace
