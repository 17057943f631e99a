// The POSIX forms of the file helpers that touch the file system (the
// Windows forms are in platform/windows/).

#include "foundation/FileUtils.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/Logger.h"
#include "foundation/TempArrayFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The Java string's bytes in the named charset (String.getBytes(String)), or
// in the VM's default one when charset is null; null after an exception,
// which is cleared.
jbyteArray encodeJavaString(JNIEnv* env, jstring text, jstring charset) {
  jclass stringClass = env->GetObjectClass(text);
  jmethodID getBytes = charset != nullptr ? env->GetMethodID(stringClass, "getBytes", "(Ljava/lang/String;)[B")
                                          : env->GetMethodID(stringClass, "getBytes", "()[B");
  jbyteArray bytes = nullptr;
  if (getBytes != nullptr) {
    bytes = static_cast<jbyteArray>(charset != nullptr ? env->CallObjectMethod(text, getBytes, charset)
                                                       : env->CallObjectMethod(text, getBytes));
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return bytes;
}

// The VM's file-name encoding, as java.io.File uses it; null when the
// property cannot be read (an exception is cleared).
jstring fileNameEncoding(JNIEnv* env) {
  jclass system = env->FindClass("java/lang/System");
  jmethodID getProperty =
      system != nullptr ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
                        : nullptr;
  jstring key = getProperty != nullptr ? env->NewStringUTF("sun.jnu.encoding") : nullptr;
  jstring encoding = nullptr;
  if (key != nullptr) {
    encoding = static_cast<jstring>(env->CallStaticObjectMethod(system, getProperty, key));
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return encoding;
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

bool javaPathBytes(JNIEnv* env, jstring path, KString* op_bytes) {
  KASSERT(op_bytes);
  *op_bytes = KString();
  if (path == nullptr) {
    return false;
  }
  JNILocalFrame frame(env, 8);
  jstring encoding = fileNameEncoding(env);
  jbyteArray bytes = encoding != nullptr ? encodeJavaString(env, path, encoding) : nullptr;
  if (bytes == nullptr) {
    // A charset the class library does not know: java.io.File then falls
    // back to the default one too.
    bytes = encodeJavaString(env, path, nullptr);
  }
  if (bytes == nullptr) {
    return false;
  }
  const jsize length = env->GetArrayLength(bytes);
  KVector<char> buffer(length + 1);
  env->GetByteArrayRegion(bytes, 0, length, reinterpret_cast<jbyte*>(buffer.data()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  if (memchr(buffer.data(), 0, static_cast<size_t>(length)) != nullptr) {
    return false;
  }
  buffer.data()[length] = 0;
  *op_bytes = KString(buffer.data(), length);
  return true;
}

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

int createNewFile(const KString& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int closeFile(int fd) { return close(fd) == 0 ? 0 : errno; }

int syncFileData(int fd) {
  int result;
  do {
    result = fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL ? 0 : errno;
}

void removeFile(const KString& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) == 0 && S_ISREG(entry.st_mode)) {
    (void)unlink(path.c_str());  // a failure leaves a file the caller only tidies up
  }
}

bool markFileInUse(int fd) {
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

// True when a process holds a POSIX record lock (fcntl, lockf, an open file
// description's lock) on any part of the open file: another program may
// keep such a lock on a file it still writes. flock locks are separate and
// asked for on their own. F_OFD_GETLK also sees the record locks of this
// process; F_GETLK, for kernels before 3.15, sees those of other processes.
bool hasRecordLock(int fd) {
  struct flock probe;
  memset(&probe, 0, sizeof(probe));
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file
  int result = fcntl(fd, F_OFD_GETLK, &probe);
  if (result != 0 && errno == EINVAL) {
    memset(&probe, 0, sizeof(probe));
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    result = fcntl(fd, F_GETLK, &probe);
  }
  // A lock that cannot be asked about counts as held: the file stays.
  return result != 0 || probe.l_type != F_UNLCK;
}

}  // namespace

void removeAbandonedFiles(const KString& directory, bool (*isCandidate)(const char* name), const KString& keep,
                          int64_t olderThanSeconds, KVectorSafe<KString>* op_removed) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) {
    return;
  }
  const time_t now = time(nullptr);
  for (struct dirent* entry; (entry = readdir(dir)) != nullptr;) {
    if (!isCandidate(entry->d_name)) {
      continue;
    }
    const KString path = directory + entry->d_name;
    if (path == keep) {
      continue;
    }
    // Looked at before it is opened: opening a FIFO would release a writer
    // waiting for a reader (it would then die of SIGPIPE when this side
    // closes), and opening a device may act on it. Only this user's regular
    // files go on.
    struct stat named;
    if (lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != geteuid() ||
        now - named.st_mtime < olderThanSeconds) {
      continue;
    }
    // The locks are asked for on the file itself (never through a link),
    // and the file must still be the one looked at, when opened and when it
    // goes. (Something swapped in between the look and the open is opened
    // without waiting, and left alone.)
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    struct stat opened;
    struct stat still;
    const bool abandoned = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == named.st_ino &&
                           opened.st_dev == named.st_dev && opened.st_uid == geteuid() &&
                           now - opened.st_mtime >= olderThanSeconds && !hasRecordLock(fd) &&
                           flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &still) == 0 &&
                           still.st_ino == opened.st_ino && still.st_dev == opened.st_dev;
    if (abandoned && unlink(path.c_str()) == 0) {
      op_removed->add(path);
    }
    close(fd);
  }
  closedir(dir);
}

EntryKind entryKind(const KString& path, int* op_lookUpError) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) != 0) {
    if (op_lookUpError != nullptr) {
      *op_lookUpError = errno;
    }
    return EntryKind::kMissing;
  }
  switch (entry.st_mode & S_IFMT) {
    case S_IFREG:
      return EntryKind::kRegularFile;
    case S_IFLNK:
      return EntryKind::kSymbolicLink;
    case S_IFDIR:
      return EntryKind::kDirectory;
    case S_IFIFO:
      return EntryKind::kFIFO;
    case S_IFSOCK:
      return EntryKind::kSocket;
    default:
      return EntryKind::kDevice;  // character or block
  }
}

namespace {

// How often replaceFile looks again when the name changes between its look
// and its move: far more than a caller's own replacements of one path.
const int kReplaceAttempts = 8;

bool replaceable(EntryKind kind) { return kind == EntryKind::kMissing || kind == EntryKind::kRegularFile; }

}  // namespace

bool replaceFile(const KString& from, const KString& to, EntryKind* op_standing) {
  for (int attempt = 0; attempt < kReplaceAttempts; attempt++) {
    int lookUpError = 0;
    *op_standing = entryKind(to, &lookUpError);
    if (!replaceable(*op_standing)) {
      errno = EEXIST;
      return false;
    }
    if (*op_standing == EntryKind::kMissing) {
      if (lookUpError != ENOENT) {
        errno = lookUpError;
        return false;
      }
      if (moveToFreeName(from, to)) {
        return true;
      }
      if (errno == EEXIST) {
        continue;  // taken since the look: look at what took it
      }
      return false;
    }
    // A regular file: swapped with ours in one step, so that what really
    // stood at the name is judged, not what stood there at the look.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      const EntryKind swappedOut = entryKind(from);
      if (replaceable(swappedOut)) {
        // The replaced file; gone already when missing. One that cannot go
        // stays under the temporary name, where a later snapshot's sweep
        // for killed writers' files finds it.
        if (unlink(from.c_str()) != 0 && errno != ENOENT) {
          Logger::message(Logger::asOneLine(KString("the file replaced at ") + to + " stays at " + from + ": " +
                                            strerror(errno)));
        }
        *op_standing = EntryKind::kMissing;
        return true;
      }
      // Came between the look and the swap: put back before anything else.
      *op_standing = swappedOut;
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) {
        Logger::message(Logger::asOneLine(KString("could not put back what came to ") + to + " as it was replaced (" +
                                          strerror(errno) + "): it stands at " + from));
      }
      errno = EEXIST;
      return false;
    }
    if (errno == ENOENT) {
      continue;  // gone since the look
    }
    // EINVAL: a file system that cannot swap (NFS, some FUSE ones); ENOSYS:
    // a kernel older than 3.15. There an entry that comes between the look
    // above and this rename is replaced.
    if (errno != EINVAL && errno != ENOSYS) {
      return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
  }
  *op_standing = EntryKind::kMissing;
  errno = EBUSY;
  return false;
}

bool moveToFreeName(const KString& from, const KString& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL: a file system that does not take the flag (NFS, some FUSE ones);
  // ENOSYS: a kernel older than 3.15.
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  // A hard link, too, takes a name only while it is free.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());  // else the complete file keeps its temporary name as well
    return true;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return false;
  }
  // Neither (a file system without hard links): the name is claimed
  // exclusively and the file renamed over the claim. Only a kill between the
  // two leaves the empty claim behind.
  int claim = createNewFile(to);
  if (claim < 0) {
    return false;
  }
  close(claim);
  if (rename(from.c_str(), to.c_str()) == 0) {
    return true;
  }
  const int error = errno;
  unlink(to.c_str());
  errno = error;
  return false;
}

int lookUpName(const KString& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) == 0) {
    return EEXIST;
  }
  return errno == ENOENT ? 0 : errno;
}

int lastPathSeparator(const KString& path) { return path.lastIndexOf('/'); }

int writeIntoDirectoryError(const KString& directory) {
  // Write to add a name, search to reach it: what making a file there takes.
  if (access(directory.c_str(), W_OK | X_OK) != 0) {
    return errno;
  }
  // The permissions allow it; whether the file system takes a file, only
  // making one tells. A name no one else would take (a name that is taken
  // all the same tells nothing, and nothing of another is touched).
  const KString name = directory + "/.cvp-check-" + static_cast<long long>(getpid());
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errno == EEXIST ? 0 : errno;
  }
  (void)close(fd);  // nothing was written: nothing a failed close could lose
  // A file of ours that cannot be taken away again would stay there.
  return unlink(name.c_str()) == 0 ? 0 : errno;
}

PathLimits pathLimitsBelow(const KString& existingLevel) {
  // The file system decides a name's length (most take 255 bytes, eCryptfs
  // 143); the kernel a path's, whose PATH_MAX counts the NUL it ends with.
  const long longestName = pathconf(existingLevel.c_str(), _PC_NAME_MAX);
  return {PATH_MAX - 1, longestName > 0 && longestName < INT_MAX ? static_cast<int>(longestName) : NAME_MAX,
          "bytes"};
}

int measuredPathLength(const KString& path) { return path.length(); }

int measuredNameLength(const KString& name) { return name.length(); }

PathKind pathKind(const KString& path, int* op_lookUpError) {
  struct stat named;
  if (stat(path.c_str(), &named) != 0) {
    if (op_lookUpError != nullptr) {
      *op_lookUpError = errno;
    }
    return PathKind::kMissing;
  }
  return S_ISDIR(named.st_mode) ? PathKind::kDirectory : S_ISREG(named.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

FILE* openRegularFile(const KString& path, const char* mode, FileRefusal* op_refusal) {
  KASSERT(op_refusal);
  *op_refusal = FileRefusal::kCannotOpen;
  // A look first, so that a FIFO or a device is usually not opened at all:
  // opening one wakes a writer waiting on the FIFO, or may act on the device.
  // Only the check of the opened file below is to be relied on.
  const PathKind kind = pathKind(path);
  if (kind == PathKind::kDirectory || kind == PathKind::kOther) {
    *op_refusal = FileRefusal::kNotRegularFile;
    return nullptr;
  }
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return nullptr;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    *op_refusal = FileRefusal::kNotRegularFile;
    return nullptr;
  }
  // Reads of a regular file never wait; the flag goes, so that the stream
  // behaves as any other.
  const int flags = fcntl(fd, F_GETFL);
  FILE* file = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  *op_refusal = FileRefusal::kNone;
  return file;
}

KString defaultTempArrayDirectory() { return KString("/tmp/"); }

bool makeDirectory(const KString& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

namespace {

KString errnoText(const char* what, const KString& path, int error) {
  return KString(what) + " " + path + ": " + strerror(error);
}

// The private directory: made when missing, and used only when it is a
// directory (not a link) of ours that no one else can read, write or enter.
int openPrivateDirectory(const KString& base, KString* op_path, KString* op_error) {
  KString path = (base.empty() ? KString("/tmp") : base) + "/cvp-" + static_cast<long long>(geteuid());
  *op_path = path;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *op_error = errnoText("cannot create", path, errno);
    return -1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *op_error = errnoText("cannot open", path, errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *op_error = errnoText("cannot inspect", path, errno);
    close(fd);
    return -1;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    *op_error = path + " is not a private directory of this user";
    return -1;
  }
  return fd;
}

}  // namespace

int openPrivateTempArrayFile(const KString& base, const KString& prefix, int attempts, KString* op_path,
                             KString* op_error) {
  KString directory;
  int dirFd = openPrivateDirectory(base, &directory, op_error);
  if (dirFd < 0) {
    return -1;
  }
  for (int n = 1; n <= attempts; n++) {
    KString fileName = prefix + n + ".ta";
    // Relative to the checked directory: a link put in place of it after the
    // check is not followed.
    int fd = openat(dirFd, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(dirFd);
      *op_path = directory + "/" + fileName;
      return fd;
    }
    if (errno != EEXIST) {
      *op_error = errnoText("cannot create", directory + "/" + fileName, errno);
      close(dirFd);
      return -1;
    }
  }
  close(dirFd);
  *op_error = KString("no free name for ") + directory + "/" + prefix + "<n>.ta after " + attempts + " tries";
  return -1;
}

bool reserveTempArrayFile(int fd, int64_t bytes) { return posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0; }

void discardTempArrayFile(int fd, const KString& path) {
  if (fd >= 0) {
    close(fd);
  }
  unlink(path.c_str());
}
