#include "snapshot/SnapshotFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/AbstractWriter.h"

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
    close(myFd);  // the file is removed: a close error changes nothing
    myFd = -1;
  }
  if (!myTemporaryPath.empty()) {
    unlink(myTemporaryPath.c_str());
    myTemporaryPath = KString();
  }
}

bool SnapshotFile::create(const char* path) {
  discard();
  myCommitted = false;
  if (path == nullptr || path[0] == 0) return false;
  myPath = KString(path);
  struct stat target;
  // Writing a whole snapshot only to find that a directory stands in the
  // way would suspend the application for nothing.
  if (lstat(path, &target) == 0 && S_ISDIR(target.st_mode)) return false;

  int slash = myPath.lastIndexOf('/');
  KString directory = slash < 0 ? KString() : myPath.substring(0, slash + 1);
  KString name = slash < 0 ? myPath : myPath.substring(slash + 1);
  if (name.empty()) return false;
  if (name.length() > kLongestKeptName) name = KString("cvp-snapshot");
  KString pattern = directory + name + ".XXXXXX" + kTemporarySuffix;
  KVector<char> buffer(pattern.length() + 1);
  memcpy(buffer.data(), pattern.c_str(), (size_t)pattern.length() + 1);
  // mkostemps opens with O_CREAT|O_EXCL and mode 0600 and passes the extra
  // flags on; O_EXCL alone already refuses a link at the chosen name.
  int fd;
  do {
    fd = mkostemps(buffer.data(), (int)sizeof(kTemporarySuffix) - 1, O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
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
    if (close(fd) != 0) {
      char buffer[256];
      error = KString(describeErrorNumber(errno, buffer, (int)sizeof(buffer)));
    } else if (rename(myTemporaryPath.c_str(), myPath.c_str()) != 0) {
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
