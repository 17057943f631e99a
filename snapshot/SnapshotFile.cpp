#include "snapshot/SnapshotFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/AbstractWriter.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"

const char* const SnapshotFile::kCannotOpen = "Cannot open file to write snapshot";

namespace {

// The file name's length up to which the temporary name keeps it whole; a
// longer one would push the temporary name past the file system's limit.
const int kLongestKeptName = 200;
// What a user finds beside the target when the writing process was killed.
const char kTemporarySuffix[] = ".incomplete";
// The part createUniqueFile replaces, before the suffix.
const char kRandomPart[] = ".XXXXXX";
// The temporary name's start for a target name too long to keep.
const char kShortenedName[] = "cvp-snapshot";

// How many numbered names kNewName tries before it gives up: far more than
// processes that could share a name and a second.
const int kMostNumberedNames = 999;

// A temporary file unchanged this long, whose writer holds no lock on it, is
// a killed writer's. The lock alone tells (every writer takes it at once and
// holds it while it lives); the age keeps a just-made file, not yet locked,
// and one of a writer that took no lock (an older release) out of reach:
// a writer writes its file all the time.
const int64_t kAbandonedAfterSeconds = 10 * 60;

bool isAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Only the temporary names of snapshots ("<name>.snapshot.XXXXXX.incomplete",
// "cvp-snapshot.XXXXXX.incomplete" for a shortened one): a file of another
// program that merely ends in ".incomplete" is never a candidate.
bool isSnapshotTemporaryName(const char* name) {
  const size_t length = strlen(name);
  const size_t suffixLength = sizeof(kTemporarySuffix) - 1;
  const size_t randomLength = sizeof(kRandomPart) - 1;
  if (length <= suffixLength + randomLength || strcmp(name + length - suffixLength, kTemporarySuffix) != 0) {
    return false;
  }
  const size_t random = length - suffixLength - randomLength;
  if (name[random] != '.') return false;
  for (size_t i = random + 1; i < random + randomLength; i++) {
    if (!isAsciiAlphanumeric(name[i])) return false;
  }
  static const char kSnapshot[] = ".snapshot";
  const size_t snapshotLength = sizeof(kSnapshot) - 1;
  return (random > snapshotLength && strncmp(name + random - snapshotLength, kSnapshot, snapshotLength) == 0) ||
         (random == sizeof(kShortenedName) - 1 && strncmp(name, kShortenedName, random) == 0);
}

}  // namespace

SnapshotFile::~SnapshotFile() {
  if (!myCommitted) discard();
}

void SnapshotFile::discard() {
  if (myFd >= 0) {
    closeFile(myFd);  // the file is removed: a close error changes nothing
    myFd = -1;
  }
  if (!myTemporaryPath.empty()) {
    removeFile(myTemporaryPath);
    myTemporaryPath = KString();
  }
}

void SnapshotFile::failWith(int errorNumber) {
  char buffer[256];
  myReason = KString(describeErrorNumber(errorNumber, buffer, (int)sizeof(buffer)));
}

KString SnapshotFile::numberedName(const KString& path, int n) {
  int slash = lastPathSeparator(path);
  int dot = path.lastIndexOf('.');
  // A dot that starts the name (".snapshot") belongs to the name.
  if (dot <= slash + 1) dot = path.length();
  return path.substring(0, dot) + "-" + KString(n) + path.substring(dot);
}

int SnapshotFile::longestNameWritten(int nameLength) {
  const int numbered = nameLength + static_cast<int>(numberedName(KString("x"), kMostNumberedNames).length()) - 1;
  const int kept = numbered > kLongestKeptName ? static_cast<int>(sizeof kShortenedName) - 1 : numbered;
  const int temporary = kept + static_cast<int>(sizeof kRandomPart + sizeof kTemporarySuffix) - 2;
  return numbered > temporary ? numbered : temporary;
}

bool SnapshotFile::findFreeName(const KString& path) {
  for (int n = 0; n <= kMostNumberedNames; n++) {
    KString candidate = n == 0 ? path : numberedName(path, n);
    int found = lookUpName(candidate);
    if (found == 0) {
      myPath = candidate;
      myNameNumber = n;
      return true;
    }
    if (found != EEXIST) {
      failWith(found);
      return false;
    }
  }
  failWith(EEXIST);
  return false;
}

bool SnapshotFile::moveToFreeNumberedName() {
  for (int n = myNameNumber; n <= kMostNumberedNames; n++) {
    KString candidate = n == 0 ? myRequestedPath : numberedName(myRequestedPath, n);
    if (moveToFreeName(myTemporaryPath, candidate)) {
      myPath = candidate;
      return true;
    }
    if (errno != EEXIST) {
      failWith(errno);
      return false;
    }
  }
  failWith(EEXIST);
  return false;
}

bool SnapshotFile::putInPlace() {
  if (myPlacement == Placement::kNewName) return moveToFreeNumberedName();
  EntryKind standing = EntryKind::kMissing;
  if (replaceFile(myTemporaryPath, myPath, &standing)) return true;
  const int error = errno;
  myReason = notAFileProblem(myPath, standing);
  if (myReason.empty()) failWith(error);
  return false;
}

bool SnapshotFile::create(const char* path, Placement placement) {
  discard();
  myCommitted = false;
  myReason = KString();
  myPath = KString();
  myPlacement = placement;
  myNameNumber = 0;
  if (path == nullptr || path[0] == 0) {
    failWith(ENOENT);
    return false;
  }
  myRequestedPath = KString(path);
  if (placement == Placement::kNewName) {
    if (!findFreeName(myRequestedPath)) return false;
  } else {
    myPath = myRequestedPath;
    // Writing a whole snapshot only to find that something other than a
    // file stands in the way would suspend the application for nothing.
    // (A failed look is left to the file's creation, which says why.)
    myReason = notAFileProblem(myPath, entryKind(myPath));
    if (!myReason.empty()) return false;
  }

  int slash = lastPathSeparator(myPath);
  KString directory = slash < 0 ? KString() : myPath.substring(0, slash + 1);
  KString name = slash < 0 ? myPath : myPath.substring(slash + 1);
  if (name.empty()) {
    failWith(EISDIR);
    return false;
  }
  if (name.length() > kLongestKeptName) name = KString(kShortenedName);
  KString pattern = directory + name + kRandomPart + kTemporarySuffix;
  KVector<char> buffer(pattern.length() + 1);
  memcpy(buffer.data(), pattern.c_str(), (size_t)pattern.length() + 1);
  int fd = createUniqueFile(buffer.data(), (int)sizeof(kTemporarySuffix) - 1);
  if (fd < 0) {
    failWith(errno);
    return false;
  }
  myFd = fd;
  myTemporaryPath = KString(buffer.data());
  // Held until the file is closed or this process ends: while it is held no
  // other snapshot takes the file for a killed writer's.
  (void)markFileInUse(fd);
  removeFilesOfKilledWriters(directory);
  return true;
}

void SnapshotFile::removeFilesOfKilledWriters(const KString& directory) {
  KVectorSafe<KString> removed(4);
  removeAbandonedFiles(directory, isSnapshotTemporaryName, myTemporaryPath, kAbandonedAfterSeconds, &removed);
  for (int i = 0; i < removed.size(); i++) {
    Logger::message(Logger::asOneLine(KString("removed the incomplete snapshot file of a writer that was killed: ") +
                                      removed.get(i)));
  }
}

KString SnapshotFile::commit(const char* writeError) {
  if (myFd < 0) return KString(kCannotOpen);
  KString error;
  if (writeError != nullptr) {
    error = KString(writeError);
  } else {
    int fd = myFd;
    myFd = -1;
    // The data reaches the disk before the final name is given: a rename is
    // journalled on its own, and after a crash of the machine the final name
    // could otherwise hold a file cut short. A delayed write error (a
    // network file system, a quota) arrives here or at the close.
    int syncError = syncFileData(fd);
    int closeError = closeFile(fd);
    if (closeError == 0) closeError = syncError;
    if (closeError != 0) {
      char buffer[256];
      error = KString(describeErrorNumber(closeError, buffer, (int)sizeof(buffer)));
    } else if (!putInPlace()) {
      error = KString(kCannotOpen);
    }
  }
  if (!error.empty()) {
    discard();
    return error;
  }
  myTemporaryPath = KString();  // it is the snapshot now
  myCommitted = true;
  return KString();
}
