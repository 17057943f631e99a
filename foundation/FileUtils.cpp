#include "foundation/FileUtils.h"

#include <cerrno>
#include <cstdio>

#include "foundation/AbstractWriter.h"
#include "foundation/KAssert.h"
#include "foundation/LogFilePlatform.h"

namespace {

const int READ_PIECE = 1024;

}  // namespace

KString readFile(FILE* file) {
  KString result;
  char piece[READ_PIECE + 1];
  for (;;) {
    size_t n = std::fread(piece, 1, READ_PIECE, file);
    if (n == 0) {
      break;
    }
    piece[n] = 0;
    result = result + piece;
  }
  return result;
}

void readFile(FILE* file, KVector<unsigned char>* op_fileContent) {
  KASSERT(file);
  KASSERT(op_fileContent);
  unsigned char piece[READ_PIECE];
  for (;;) {
    size_t n = std::fread(piece, 1, READ_PIECE, file);
    if (n == 0) {
      break;
    }
    for (size_t i = 0; i < n; i++) {
      op_fileContent->add(piece[i]);
    }
  }
}

namespace {

KString errorText(int errorNumber) {
  char buffer[256];
  return KString(describeErrorNumber(errorNumber, buffer, static_cast<int>(sizeof buffer)));
}

}  // namespace

namespace {

// The level a path's last one is in: "." for a relative path's first level,
// the root for the root's first level; empty above the root and ".".
KString levelAbove(const KString& level) {
  const int separator = lastPathSeparator(level);
  const KString up = separator < 0 ? KString(".") : level.substring(0, separator > 0 ? separator : 1);
  return up == level ? KString() : up;
}

// The nearest level of path that is a directory, path itself included;
// empty when none is.
KString nearestDirectory(const KString& path) {
  KString level = path;
  while (!level.empty() && pathKind(level) != PathKind::kDirectory) level = levelAbove(level);
  return level;
}

// A level still to be made is held to the length of a name where it is
// made: no look reaches it while the level above is missing. Empty when
// every level of path below existing, its nearest directory, fits; where
// starts the reason.
KString missingLevelNameProblem(const KString& path, const KString& existing, const KString& where) {
  const PathLimits limits = pathLimitsBelow(existing);
  KVectorSafe<KString> levels(4);
  for (KString level = path; !level.empty() && !(level == existing); level = levelAbove(level)) levels.add(level);
  for (int i = levels.size() - 1; i >= 0; i--) {
    const KString& level = levels.get(i);
    const int length = measuredNameLength(level.substring(lastPathSeparator(level) + 1));
    if (length > limits.myLongestName) {
      return where + level + " is a name of " + length + " " + limits.myUnits + ", over the " +
             limits.myLongestName + " a name may have there";
    }
  }
  return KString();
}

}  // namespace

KString directoryForFilesProblem(const KString& path) {
  // Up from the path to the first level that exists: that one decides.
  KString level = path;
  for (;;) {
    int lookUpError = 0;
    const PathKind kind = pathKind(level, &lookUpError);
    const KString where = level == path ? KString() : path + " cannot be made: ";
    if (kind == PathKind::kDirectory) {
      const int error = writeIntoDirectoryError(level);
      return error == 0 ? missingLevelNameProblem(path, level, where)
                        : where + level + " cannot be written to (" + errorText(error) + ")";
    }
    if (kind != PathKind::kMissing) {
      return where + level + " is not a directory";
    }
    // A look that could not reach the path: no level of it can be made
    // either (a loop of links, a name or a path too long).
    if (lookUpError != ENOENT && lookUpError != ENOTDIR) {
      return where + level + " cannot be looked up (" + errorText(lookUpError) + ")";
    }
    // Something stands there that the look passed through to nothing: a
    // link whose target is missing, which no directory can be made at.
    if (lookUpName(level) == EEXIST) {
      return where + level + " is a symbolic link that leads nowhere (" + errorText(lookUpError) + ")";
    }
    const KString up = levelAbove(level);
    if (up.empty()) {
      return where + level + " cannot be looked up";
    }
    level = up;
  }
}

KString fileNameRoomProblem(const KString& directory, int nameLength) {
  // The file system of the nearest level that exists takes the levels still
  // to be made, and the file in the last of them.
  const KString existing = nearestDirectory(directory);
  const PathLimits limits = pathLimitsBelow(existing.empty() ? KString(".") : existing);
  if (nameLength > limits.myLongestName) {
    return KString("a name of ") + nameLength + " " + limits.myUnits + " is over the " + limits.myLongestName +
           " a name may have in " + existing;
  }
  // As the file's path is joined: one separator between, none added to one
  // the directory ends with.
  const int directoryLength = measuredPathLength(directory) + (directory.endsWith(kPathSeparator) ? 0 : 1);
  const int pathLength = directoryLength + nameLength;
  if (pathLength > limits.myLongestPath) {
    const int room = limits.myLongestPath - nameLength - 1;
    return KString("its path would be ") + pathLength + " " + limits.myUnits + ", over the " + limits.myLongestPath +
           " a path may have (the directory may have " + (room > 0 ? room : 0) + " at most)";
  }
  return KString();
}

KString notAFileProblem(const KString& path, EntryKind kind) {
  const char* what = nullptr;
  switch (kind) {
    case EntryKind::kMissing:
    case EntryKind::kRegularFile:
      return KString();
    case EntryKind::kSymbolicLink:
      what = "a symbolic link";
      break;
    case EntryKind::kDirectory:
      what = "a directory";
      break;
    case EntryKind::kDevice:
      what = "a device";
      break;
    case EntryKind::kFIFO:
      what = "a FIFO";
      break;
    case EntryKind::kNamedPipe:
      what = "a named pipe";
      break;
    case EntryKind::kSocket:
      what = "a socket";
      break;
  }
  return path + " is " + what + ", not a file";
}

KString readableFileProblem(const KString& path) {
  FileRefusal refusal = FileRefusal::kNone;
  errno = 0;
  FILE* file = openRegularFile(path, "r", &refusal);
  const int error = errno;
  if (file != nullptr) {
    std::fclose(file);
    return KString();
  }
  if (refusal == FileRefusal::kNotRegularFile) {
    return path + " is not a regular file";
  }
  return path + " cannot be read (" + errorText(error != 0 ? error : EIO) + ")";
}
