// The POSIX form of writing the class archive (the Windows form is in
// platform/windows/).

#include "agent/ClassArchive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "agent/Options.h"
#include "foundation/Logger.h"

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

// Whether anything but a regular file stands at name: it is never opened
// (opening a device may act on it) nor replaced.
bool holdsOtherThanAFile(int dirFd, const char* name) {
  struct stat st;
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode);
}

bool openIdentical(int dirFd, const char* name, const unsigned char* bytes, std::size_t size) {
  if (holdsOtherThanAFile(dirFd, name)) {
    return false;
  }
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
    op_reason = "owned by another user, who could replace the archive";
    return false;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    op_reason = "writable by other users and not sticky: another user could replace the archive";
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

namespace {

// Writes the archive into the private directory dirFd (or verifies the
// file already there) and reads it back. Empty on success, else the
// "Cannot start: ..." text for path.
std::string placeArchive(int dirFd, const std::string& fileName, const std::string& path, const unsigned char* bytes,
                         std::size_t size) {
  if (holdsOtherThanAFile(dirFd, fileName.c_str())) {
    // The private directory's own, so no caller's: left as it is, and the
    // archive goes to a fallback directory.
    return "Cannot start: failed to create file: " + path + " (something other than a file stands there)";
  }
  if (!openIdentical(dirFd, fileName.c_str(), bytes, size)) {
    const std::string tempName = fileName + "." + std::to_string(::getpid()) + ".tmp";
    ::unlinkat(dirFd, tempName.c_str(), 0);  // a leftover of a crashed process with our pid
    FileDescriptor out(::openat(dirFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid()) {
      return "Cannot start: failed to create file: " + path + " (" + errnoText(errno) + ")";
    }
    bool written = writeAll(out.get(), bytes, size);
    int writeErrno = errno;
    if (written && !out.closeChecked()) {
      written = false;
      writeErrno = errno;
    }
    if (!written || ::renameat(dirFd, tempName.c_str(), dirFd, fileName.c_str()) != 0) {
      if (written) {
        writeErrno = errno;
      }
      ::unlinkat(dirFd, tempName.c_str(), 0);
      return "Cannot start: failed to write file: " + path + " (" + errnoText(writeErrno) + ")";
    }
  }
  // Read back what the VM will load.
  if (!openIdentical(dirFd, fileName.c_str(), bytes, size)) {
    return "Cannot start: failed to open file for reading: " + path;
  }
  return std::string();
}

// A directory that an earlier start of ours made as a fallback: named
// prefix + six characters, a real directory (not a link), ours, exactly
// 0700. Its descriptor, or -1.
int openEarlierFallback(int parentFd, const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
    return -1;
  }
  FileDescriptor fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700) {
    return -1;
  }
  return fd.release();
}

// The names of the parent's entries that may be earlier fallbacks, sorted
// so that every start picks the same one.
std::vector<std::string> fallbackCandidates(int parentFd, const std::string& prefix) {
  std::vector<std::string> names;
  int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) {
    return names;
  }
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return names;
  }
  for (struct dirent* entry; (entry = ::readdir(dir)) != nullptr;) {
    std::string name = entry->d_name;
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// ClassArchive::extract without the hint that ends a refusal.
bool extractInto(const char* dir, const unsigned char* bytes, std::size_t size, const char* stamp,
                 std::string& op_path, std::string& op_error, std::string& op_notes) {
  op_path.clear();
  op_error.clear();
  op_notes.clear();
  std::string directory = dir;
  const std::string fileName = std::string("cvp") + stamp + ".jar";
  const std::string privateName = "cvp-" + std::to_string(::geteuid());
  std::string path = directory + "/" + privateName + "/" + fileName;

  FileDescriptor parent(::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    op_error = "Cannot start: failed to create file: " + path + " (" + directory + ": " + errnoText(errno) + ")";
    return false;
  }
  struct stat parentStat;
  std::string reason;
  if (::fstat(parent.get(), &parentStat) != 0) {
    reason = errnoText(errno);
  }
  if (!reason.empty() || !isSafeParent(parentStat, reason)) {
    op_error = "Cannot start: unsafe directory for the class archive: " + directory + " (" + reason + ")";
    return false;
  }
  directory = resolvedDirectory(parent.get(), directory);
  path = directory + "/" + privateName + "/" + fileName;

  FileDescriptor privateDir(openPrivateDirectory(parent.get(), privateName, reason));
  if (privateDir.valid()) {
    reason = placeArchive(privateDir.get(), fileName, path, bytes, size);
    if (reason.empty()) {
      op_path = path;
      return true;
    }
  }
  // The private directory's name is held by someone else, or something in
  // it keeps the archive out (e.g. a directory at the archive's name).
  // Every start would meet the same obstacle, so an earlier fallback of
  // ours is taken again before a fresh one is made.
  const std::string prefix = privateName + "-";
  for (const std::string& name : fallbackCandidates(parent.get(), prefix)) {
    FileDescriptor earlier(openEarlierFallback(parent.get(), name, prefix));
    const std::string earlierPath = directory + "/" + name + "/" + fileName;
    if (earlier.valid() && placeArchive(earlier.get(), fileName, earlierPath, bytes, size).empty()) {
      op_notes = "class archive directory " + directory + "/" + privateName + " not used (" + reason + "); using " +
                 directory + "/" + name;
      op_path = earlierPath;
      return true;
    }
  }
  // A fresh directory that mkdtemp creates exclusively with mode 0700.
  std::string pattern = directory + "/" + prefix + "XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    op_error = "Cannot start: failed to create file: " + path + " (" + errnoText(errno) + ")";
    return false;
  }
  const std::string freshName = pattern.substr(directory.size() + 1);
  op_notes = "class archive directory " + directory + "/" + privateName + " not used (" + reason + "); using " + pattern;
  path = directory + "/" + freshName + "/" + fileName;
  privateDir.reset(openPrivateDirectory(parent.get(), freshName, reason));
  if (!privateDir.valid()) {
    op_error = "Cannot start: failed to create file: " + path + " (" + reason + ")";
    return false;
  }
  op_error = placeArchive(privateDir.get(), fileName, path, bytes, size);
  if (!op_error.empty()) {
    // Empty (placeArchive removes its temporary file): a start that fails,
    // e.g. on a full disk, leaves nothing behind.
    ::unlinkat(parent.get(), freshName.c_str(), AT_REMOVEDIR);
    return false;
  }
  op_path = path;
  return true;
}

}  // namespace

bool ClassArchive::extract(const char* dir, const unsigned char* bytes, std::size_t size, const char* stamp,
                           std::string& op_path, std::string& op_error, std::string& op_notes,
                           bool dirFromOption) {
  if (extractInto(dir, bytes, size, stamp, op_path, op_error, op_notes)) {
    return true;
  }
  op_error += refusalHint(dirFromOption);
  return false;
}

const char* ClassArchive::defaultDirectory() { return "/tmp"; }
