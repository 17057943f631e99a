#include "agent/ClassArchive.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/Options.h"
#include "foundation/Logger.h"

// The same page the usage text names.
const char* const ClassArchive::ourStartupOptionsHelp = kStartupOptionsAddress;

namespace {

// Owns one file descriptor; closes it on scope exit unless released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : myFd(fd) {}
  ~FileDescriptor() { reset(-1); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return myFd; }
  bool valid() const { return myFd >= 0; }
  void reset(int fd) {
    if (myFd >= 0) {
      ::close(myFd);
    }
    myFd = fd;
  }
  int release() {
    int fd = myFd;
    myFd = -1;
    return fd;
  }
  // Closes now and reports whether the close succeeded (a failed close can
  // mean data that never reached the file).
  bool closeChecked() {
    int fd = myFd;
    myFd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int myFd;
};

std::string errnoText(int error) {
  return std::strerror(error);
}

std::string tmpdirHint() {
  return std::string("; consider 'tmpdir' startup option (see ") + ClassArchive::ourStartupOptionsHelp + ")";
}

bool writeAll(int fd, const unsigned char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// True when fd is a regular file of ours, not writable by others, holding
// exactly the given bytes.
bool isIdenticalOwnFile(int fd, const unsigned char* bytes, std::size_t size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_nlink != 1 ||
      static_cast<std::size_t>(st.st_size) != size) {
    return false;
  }
  unsigned char buffer[16384];
  std::size_t offset = 0;
  while (offset < size) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0 || offset + static_cast<std::size_t>(n) > size ||
        std::memcmp(buffer, bytes + offset, static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    offset += static_cast<std::size_t>(n);
  }
  // Nothing may follow the expected bytes.
  ssize_t extra = ::pread(fd, buffer, 1, static_cast<off_t>(size));
  return extra == 0;
}

bool openIdentical(int dirFd, const char* name, const unsigned char* bytes, std::size_t size) {
  FileDescriptor fd(::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  return fd.valid() && isIdenticalOwnFile(fd.get(), bytes, size);
}

// Other users must not be able to rename or replace entries of the parent:
// owned by us or root, and not writable by group or others unless sticky.
bool isSafeParent(const struct stat& st, std::string& op_reason) {
  if (!S_ISDIR(st.st_mode)) {
    op_reason = "not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    op_reason = "owned by another user";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    op_reason = "writable by other users and not sticky";
    return false;
  }
  return true;
}

// Opens (creating when missing) the private directory name below parentFd.
// Returns -1 when it exists but cannot be proven private to us.
int openPrivateDirectory(int parentFd, const std::string& name, std::string& op_reason) {
  if (::mkdirat(parentFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
    op_reason = errnoText(errno);
    return -1;
  }
  FileDescriptor fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    op_reason = errno == ELOOP || errno == ENOTDIR ? "not a directory (a link or a file)" : errnoText(errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    op_reason = errnoText(errno);
    return -1;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    op_reason = "owned by another user";
    return -1;
  }
  // Our own directory with a loose mode: tighten it. Anything another user
  // may have left inside is never trusted (see isIdenticalOwnFile).
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    op_reason = std::string("cannot make it private: ") + errnoText(errno);
    return -1;
  }
  return fd.release();
}

// The directory that fd refers to, as the kernel resolved it when it was
// opened. The VM opens the archive by path only later; a symbolic link or a
// relative part in the given path must not lead it anywhere but the
// directory checked here. The given text when the kernel cannot tell.
std::string resolvedDirectory(int fd, const std::string& given) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
  if (n <= 0 || buffer[0] != '/') {
    return given;
  }
  buffer[n] = 0;
  return buffer;
}

}  // namespace

bool ClassArchive::extract(const char* dir, const unsigned char* bytes, std::size_t size,
                           const char* stamp, std::string& op_path, std::string& op_error,
                           std::string& op_notes) {
  op_path.clear();
  op_error.clear();
  op_notes.clear();
  std::string directory = dir;
  const std::string fileName = std::string("cvp") + stamp + ".jar";
  std::string privateName = "cvp-" + std::to_string(::geteuid());
  std::string path = directory + "/" + privateName + "/" + fileName;

  FileDescriptor parent(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    op_error = "Cannot start: failed to create file: " + path + " (" + directory + ": " + errnoText(errno) + ")" +
               tmpdirHint();
    return false;
  }
  struct stat parentStat;
  std::string reason;
  if (::fstat(parent.get(), &parentStat) != 0) {
    reason = errnoText(errno);
  }
  if (!reason.empty() || !isSafeParent(parentStat, reason)) {
    op_error = "Cannot start: unsafe directory for the class archive: " + directory + " (" + reason + ")" +
               tmpdirHint();
    return false;
  }
  directory = resolvedDirectory(parent.get(), directory);
  path = directory + "/" + privateName + "/" + fileName;

  FileDescriptor privateDir(openPrivateDirectory(parent.get(), privateName, reason));
  if (!privateDir.valid()) {
    // Someone else holds the name (or it is not usable): take a fresh
    // directory that mkdtemp creates exclusively with mode 0700.
    std::string pattern = directory + "/" + privateName + "-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) {
      op_error = "Cannot start: failed to create file: " + path + " (" + errnoText(errno) + ")" + tmpdirHint();
      return false;
    }
    std::string freshName = pattern.substr(directory.size() + 1);
    op_notes = "class archive directory " + directory + "/" + privateName + " not used (" + reason + "); using " +
               pattern;
    privateName = freshName;
    path = directory + "/" + privateName + "/" + fileName;
    privateDir.reset(openPrivateDirectory(parent.get(), privateName, reason));
    if (!privateDir.valid()) {
      op_error = "Cannot start: failed to create file: " + path + " (" + reason + ")" + tmpdirHint();
      return false;
    }
  }

  if (!openIdentical(privateDir.get(), fileName.c_str(), bytes, size)) {
    const std::string tempName = fileName + "." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(privateDir.get(), tempName.c_str(), 0);  // a leftover of a crashed process with our pid
    FileDescriptor out(::openat(privateDir.get(), tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) {
      op_error = "Cannot start: failed to create file: " + path + " (" + errnoText(errno) + ")" + tmpdirHint();
      return false;
    }
    bool written = writeAll(out.get(), bytes, size);
    int writeErrno = errno;
    if (written && !out.closeChecked()) {
      written = false;
      writeErrno = errno;
    }
    if (!written || ::renameat(privateDir.get(), tempName.c_str(), privateDir.get(), fileName.c_str()) != 0) {
      if (written) {
        writeErrno = errno;
      }
      ::unlinkat(privateDir.get(), tempName.c_str(), 0);
      op_error = "Cannot start: failed to write file: " + path + " (" + errnoText(writeErrno) + ")" + tmpdirHint();
      return false;
    }
  }

  // Read back what the VM will load.
  if (!openIdentical(privateDir.get(), fileName.c_str(), bytes, size)) {
    op_error = "Cannot start: failed to open file for reading: " + path + tmpdirHint();
    return false;
  }
  op_path = path;
  return true;
}

KString extractCallbackJar() {
  const char* dir = ourOptions.myTmpDir != nullptr ? ourOptions.myTmpDir : "/tmp";
  std::string path, error, notes;
  bool ok = ClassArchive::extract(dir, ourCallbackJarBytes, ourCallbackJarSize, ourCallbackJarStamp, path, error, notes);
  if (!notes.empty()) {
    Logger::message(KString(notes.c_str()));
  }
  if (!ok) {
    Logger::message(KString(error.c_str()), stderr);
    return KString();
  }
  return KString(path.c_str());
}
