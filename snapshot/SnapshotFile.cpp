#include "snapshot/SnapshotFile.h"

#include <cstdio>
#include <cstring>

#include "foundation/AbstractWriter.h"
#include "foundation/FileUtils.h"

const char* const SnapshotFile::kCannotOpen = "Cannot open file to write snapshot";

namespace {

// The file name's length up to which the temporary name keeps it whole; a
// longer one would push the temporary name past the file system's limit.
const int kLongestKeptName = 200;
const char kTemporarySuffix[] = ".tmp";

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

bool SnapshotFile::create(const char* path) {
  discard();
  myCommitted = false;
  if (path == nullptr || path[0] == 0) return false;
  myPath = KString(path);
  // Writing a whole snapshot only to find that a directory stands in the
  // way would suspend the application for nothing.
  if (isDirectoryItself(myPath)) return false;

  int slash = lastPathSeparator(myPath);
  KString directory = slash < 0 ? KString() : myPath.substring(0, slash + 1);
  KString name = slash < 0 ? myPath : myPath.substring(slash + 1);
  if (name.empty()) return false;
  if (name.length() > kLongestKeptName) name = KString("cvp-snapshot");
  KString pattern = directory + name + ".XXXXXX" + kTemporarySuffix;
  KVector<char> buffer(pattern.length() + 1);
  memcpy(buffer.data(), pattern.c_str(), (size_t)pattern.length() + 1);
  int fd = createUniqueFile(buffer.data(), (int)sizeof(kTemporarySuffix) - 1);
  if (fd < 0) return false;
  myFd = fd;
  myTemporaryPath = KString(buffer.data());
  return true;
}

KString SnapshotFile::commit(const char* writeError) {
  if (myFd < 0) return KString(kCannotOpen);
  KString error;
  if (writeError != nullptr) {
    error = KString(writeError);
  } else {
    int fd = myFd;
    myFd = -1;
    // A delayed write error (a network file system, a quota) arrives here.
    int closeError = closeFile(fd);
    if (closeError != 0) {
      char buffer[256];
      error = KString(describeErrorNumber(closeError, buffer, (int)sizeof(buffer)));
    } else if (!replaceFile(myTemporaryPath, myPath)) {
      error = KString(kCannotOpen);
    }
  }
  if (!error.empty()) {
    discard();
    return error;
  }
  myCommitted = true;
  return KString();
}
