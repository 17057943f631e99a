#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "agent/PlatformServices.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "tests/foundation/ChildProcess.h"

namespace {

const char LINE_START[] = "\\[Corvane Java Profiler 9\\.0\\.8\\] \\[[0-9]+\\.[0-9]{3}\\]: ";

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
  EXPECT_TRUE(std::regex_match(child.logText, std::regex(std::string(LINE_START) + "first line\n" + LINE_START +
                                                         "second line\n")))
      << child.logText;
  std::rewind(extra);
  char buffer[256] = {0};
  size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, extra);
  std::fclose(extra);
  EXPECT_TRUE(std::regex_match(std::string(buffer, n), std::regex(std::string(LINE_START) + "second line\n")));
}

TEST(Logger, EmptyMessageTouchesNothing) {
  ChildResult child = runInChild([] { Logger::message(KString(), stderr); });
  EXPECT_EQ(0, child.exitStatus);
  EXPECT_EQ("", child.stderrText);
  EXPECT_FALSE(child.logFileExisted);
}

TEST(LoggerDeathTest, ErrorLogsFileAndLineAndExitsWithMinusOne) {
  ChildResult child = runInChild([] { Logger::error("x", "F", 7); });
  ASSERT_TRUE(child.exited);
  EXPECT_EQ(255, child.exitStatus);
  EXPECT_TRUE(std::regex_match(child.logText, std::regex(std::string(LINE_START) + "error at F:7: x\n")))
      << child.logText;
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
  EXPECT_TRUE(std::regex_search(
      child.logText, std::regex("\\]: error at Logger\\.cpp:[0-9]+: ERROR: JVMTI error 10:[A-Za-z_]+ at Caller\\.cpp:5\n")))
      << child.logText;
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
  EXPECT_TRUE(std::regex_match(child.logText, std::regex(std::string(LINE_START) + "child\n"))) << child.logText;
  std::string parentLog = readWholeFile(Logger::logFileName().c_str());
  EXPECT_EQ(std::string::npos, parentLog.find("child")) << parentLog;
}

}  // namespace
