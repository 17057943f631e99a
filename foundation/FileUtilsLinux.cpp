// The POSIX forms of the file helpers that touch the file system (the
// Windows forms are in platform/windows/).

#include "foundation/FileUtils.h"
#include "foundation/Globals.h"
#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"
#include "foundation/TempArrayFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

int openJavaPath(JNIEnv* env, jstring path, int flags, mode_t mode) {
  if (path == nullptr) {
    return -1;
  }
  const char* utf = env->GetStringUTFChars(path, nullptr);
  if (utf == nullptr) {
    // OutOfMemoryError pending; the caller reports the -1.
    return -1;
  }
  int fd;
  do {
    // Close-on-exec: the JVM starts child processes, which must not inherit
    // our snapshot or database files.
    fd = open(utf, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  env->ReleaseStringUTFChars(path, utf);
  return fd;
}

bool opensAsDirectory(const KString& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    return false;
  }
  closedir(dir);
  return true;
}

}  // namespace

int openFileForWrite(JNIEnv* env, jstring path) {
  return openJavaPath(env, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

int openFileForRead(JNIEnv* env, jstring path) { return openJavaPath(env, path, O_RDONLY, 0); }

void mkdirs(const KString& path) {
  KString probe = path.endsWith("/") ? path : path + "/";
  if (opensAsDirectory(probe)) {
    return;
  }
  KVectorSafe<KString> parts(10);
  path.split("/", parts);
  if (parts.empty()) {
    return;
  }
  // A relative path stays relative to the working directory.
  KString current = path.startsWith("/") ? KString("/") + parts.get(0) : parts.get(0);
  for (int i = 1; i < parts.size(); i++) {
    current = current + "/" + parts.get(i);
    // Owner-only: the log directories hold what the agent saw of the
    // application. Directories that exist already keep their mode.
    mkdir(current.c_str(), 0700);  // EEXIST and the like are expected
  }
}

KString getUserHome() {
  long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (bufferSize <= 0) {
    bufferSize = 16384;
  }
  for (int attempt = 0; attempt < 6; attempt++, bufferSize *= 4) {
    KVector<char> buffer(static_cast<int>(bufferSize));
    passwd entry;
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), static_cast<size_t>(bufferSize), &found);
    if (rc == ERANGE) {
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
      break;
    }
    return KString(found->pw_dir);
  }
  return KString("?");
}


int createUniqueFile(char* pattern, int suffixLength) {
  // mkostemps opens with O_CREAT|O_EXCL and mode 0600 and passes the extra
  // flags on; O_EXCL alone already refuses a link at the chosen name.
  int fd;
  do {
    fd = mkostemps(pattern, suffixLength, O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int closeFile(int fd) { return close(fd) == 0 ? 0 : errno; }

void removeFile(const KString& path) { unlink(path.c_str()); }

bool replaceFile(const KString& from, const KString& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool isDirectoryItself(const KString& path) {
  struct stat target;
  return lstat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

int lastPathSeparator(const KString& path) { return path.lastIndexOf('/'); }

KString defaultTempArrayDirectory() { return KString("/tmp/"); }

int openTempArrayFile(const KString& arrayName, KString* op_path) {
  KASSERT(op_path);
  KString directory = ourAlternateTempDirForBigIntArraysUtf8.empty()
                          ? defaultTempArrayDirectory()
                          : ourAlternateTempDirForBigIntArraysUtf8 + "/";
  KString base = directory + "cvptmp" + KString(cvp_getpid()) + "_" + arrayName;
  for (int n = 1; n <= kTempArrayFileAttempts; n++) {
    KString path = base + KString(n) + ".ta";
    int fd;
    do {
      fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *op_path = path;
      return fd;
    }
    if (errno != EEXIST) {
      return -1;  // the directory itself refuses: every number would
    }
  }
  return -1;
}
