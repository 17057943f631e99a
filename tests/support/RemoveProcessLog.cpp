// Linked into every unit-test program. A test program logs through the
// agent's Logger like any process that loads the library, and the log file
// lives at <home>/.cvp/log/<pid>.log with the home directory taken from the
// password database, so a test cannot point it elsewhere. The file of this
// process is removed when the program ends, so that test runs leave nothing
// in the user's home. A file that was already there (an earlier process of
// the same pid) is not ours and stays.

#include <pwd.h>
#include <unistd.h>

#include <string>

namespace {

std::string processLogPath() {
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr || entry->pw_dir == nullptr) return std::string();
  return std::string(entry->pw_dir) + "/.cvp/log/" + std::to_string(getpid()) + ".log";
}

struct RemoveProcessLog {
  RemoveProcessLog() : myPath(processLogPath()), myPid(getpid()) {
    myExistedBefore = !myPath.empty() && access(myPath.c_str(), F_OK) == 0;
  }
  ~RemoveProcessLog() {
    // A forked child that returns normally has another pid and its own file.
    if (getpid() != myPid || myExistedBefore || myPath.empty()) return;
    unlink(myPath.c_str());
  }
  std::string myPath;
  pid_t myPid;
  bool myExistedBefore = false;
} ourRemoveProcessLog;

}  // namespace
