#ifndef CVP_TESTS_FOUNDATION_CHILDPROCESS_H
#define CVP_TESTS_FOUNDATION_CHILDPROCESS_H

// Runs code in a forked child so that the fatal paths (which end the process
// through the log) can be checked from outside: exit status, standard error,
// and the child's own log file <home>/.cvp/log/<child pid>.log, which is read
// and removed afterwards.

#include <functional>
#include <string>

struct ChildResult {
  int pid = 0;
  bool exited = false;
  int exitStatus = -1;    // valid when exited
  std::string stderrText;
  std::string logText;    // the child's log file, "" when it made none
  bool logFileExisted = false;
  unsigned logMode = 0;   // permission bits of the child's log file
};

// body runs in the child; when it returns, the child exits with status 0.
ChildResult runInChild(const std::function<void()>& body);

std::string readWholeFile(const std::string& path);

#endif
