#include "foundation/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/KAssert.h"

namespace {

const int READ_PIECE = 1024;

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
