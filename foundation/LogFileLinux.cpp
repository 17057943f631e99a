#include "foundation/LogFilePlatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

const char kPathSeparator[] = "/";

// Opens the log file for appending, owner-only (0600) when it is created,
// close-on-exec (children the JVM starts must not inherit it), and never
// through a link planted at its name. A file of ours left by an earlier
// process with the same pid is narrowed to 0600 as well.
FILE* openLogForAppend(const char* path) {
  // Anything but a regular file at the name is left unopened: opening a
  // device may act on it (a watchdog starts counting). The check of the
  // opened file below is the one to rely on.
  struct stat named;
  if (lstat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
    errno = EEXIST;
    return nullptr;
  }
  int fd;
  // Without waiting: a FIFO put at the name after the look would hold the
  // open until a reader came (it is refused below, as anything but a
  // regular file is).
  do {
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
              S_IRUSR | S_IWUSR);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  if (st.st_uid == geteuid() && (st.st_mode & 077) != 0) {
    (void)fchmod(fd, S_IRUSR | S_IWUSR);  // best effort: the lines are written either way
  }
  FILE* file = fdopen(fd, "a");
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

KString fallbackLogDirectory(const KString& base) {
  // The directory the class archive goes to. The log holds what the agent
  // saw of the application: the directory is taken only when it is ours and
  // no one else may enter it (a link or another user's directory planted at
  // the predictable name is refused).
  const KString path = (base.empty() ? KString("/tmp") : base) + "/cvp-" + static_cast<long long>(geteuid());
  (void)mkdir(path.c_str(), S_IRWXU);  // it may be there already
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return KString("");
  }
  return path;
}

void writeStreamText(FILE* stream, const KString& text) { std::fputs(text.c_str(), stream); }

void lockStream(FILE* stream) { flockfile(stream); }

void unlockStream(FILE* stream) { funlockfile(stream); }

void registerChildAfterFork(void (*inChild)()) { pthread_atfork(nullptr, nullptr, inChild); }
