#include "agent/ExitSnapshotPath.h"

#include "foundation/FileUtils.h"
#include "foundation/LogFilePlatform.h"
#include "snapshot/SnapshotFile.h"

namespace {

// Core.java's MAX_SESSION_IN_NAME.
const int kMostSessionCharacters = 100;
// Core.java's name for a session of none (or one its string cannot hold).
const char kUnnamedSession[] = "Application";
// What follows the session: the second, the pid between dashes, and the
// longer of the two kinds.
const char kStampPattern[] = "-yyyy-MM-dd-HH-mm-ss-";
const char kLongerKind[] = "-memory.snapshot";

int decimalDigits(int value) {
  int digits = 1;
  for (; value >= 10 || value <= -10; value /= 10) digits++;
  return value < 0 ? digits + 1 : digits;
}

}  // namespace

KString exitSnapshotPath(const KString& directory, const KString& name) {
  return directory.endsWith(kPathSeparator) ? directory + name : directory + kPathSeparator + name;
}

int longestExitSnapshotName(const KString& sessionName, int pid) {
  // Java replaces each character outside [A-Za-z0-9._-] by one '_': never
  // more characters than the name's bytes. A name Java's string cannot
  // hold becomes the unnamed session's.
  int session = sessionName.length() < kMostSessionCharacters ? sessionName.length() : kMostSessionCharacters;
  if (session < static_cast<int>(sizeof kUnnamedSession) - 1) session = static_cast<int>(sizeof kUnnamedSession) - 1;
  const int name = session + static_cast<int>(sizeof kStampPattern - 1) + decimalDigits(pid) +
                   static_cast<int>(sizeof kLongerKind - 1);
  return SnapshotFile::longestNameWritten(name);
}

KString exitSnapshotRoomProblem(const KString& directory, const KString& sessionName, int pid) {
  const int longest = longestExitSnapshotName(sessionName, pid);
  const KString problem = fileNameRoomProblem(directory, longest);
  if (problem.empty()) return problem;
  return KString("a snapshot written at exit may take a name of ") + longest +
         " characters there (with the temporary name it is written under first): " + problem;
}
