#include "tests/foundation/ChildProcess.h"

#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "foundation/FileUtils.h"

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

ChildResult runInChild(const std::function<void()>& body) {
  char stderrPath[] = "/tmp/cvp_child_stderr_XXXXXX";
  int stderrFd = mkstemp(stderrPath);
  std::fflush(nullptr);
  ChildResult result;
  const std::string logDirectory = std::string(getUserHome().c_str()) + "/.cvp/log/";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(stderrFd, 2);
    // Every process of the machine logs into that directory by pid: the
    // file of an earlier process with this (reused) pid is not the child's.
    unlink((logDirectory + std::to_string(getpid()) + ".log").c_str());
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(stderrFd);
  result.pid = pid;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.exitStatus = result.exited ? WEXITSTATUS(status) : -1;
  result.stderrText = readWholeFile(stderrPath);
  unlink(stderrPath);

  std::string logPath = logDirectory + std::to_string(pid) + ".log";
  result.logFileExisted = access(logPath.c_str(), F_OK) == 0;
  if (result.logFileExisted) {
    struct stat st;
    if (lstat(logPath.c_str(), &st) == 0) result.logMode = st.st_mode & 07777;
    result.logText = readWholeFile(logPath);
    unlink(logPath.c_str());
  }
  return result;
}

#include <gtest/gtest.h>

namespace {

// Death tests re-execute the binary instead of forking a threaded process;
// the test process's own log file, should any test log in-process, is
// removed at the end.
class FoundationTestEnvironment : public testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  void TearDown() override {
    std::string logPath = std::string(getUserHome().c_str()) + "/.cvp/log/" + std::to_string(getpid()) + ".log";
    unlink(logPath.c_str());
  }
};

testing::Environment* const theEnvironment = testing::AddGlobalTestEnvironment(new FoundationTestEnvironment);

}  // namespace
