/*
 * Walks a path and hands the bytes of each class file it finds to the visitor, named by its path.
 * visit picks the way by stat and suffix: a directory is walked depth first in sorted order, a
 * .jar or .zip archive is read entry by entry through minizip, and any other file is read whole.
 * Archive entries are named "archive!entry". Each failure writes its message to *op_error. A
 * directory walk goes on after a failure and keeps the last message, while an archive stops at its
 * first.
 */
#include "ClassCorpus.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// False when text is shorter than suffix; for "A.class" and ".class" only the last 6 characters
// are compared.
bool endsWith(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Appends to op_bytes in 64 KiB reads rather than clearing it, and returns false on a failed open
// or a read error, so partial bytes may remain.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& op_bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
    op_bytes.insert(op_bytes.end(), buffer, buffer + n);
  }
  bool ok = ferror(file) == 0;
  fclose(file);
  return ok;
}

// Lets the unique_ptr call unzClose on every return path of visitArchive.
struct ZipCloser {
  void operator()(void* zip) const { unzClose(zip); }
};

}  // namespace

bool ClassCorpus::visit(const std::string& path, const Visitor& visitor, std::string* op_error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *op_error = "cannot read " + path;
    return false;
  }
  // stat follows symbolic links here, so a linked root is walked; inside the walk lstat is used
  // instead.
  if (S_ISDIR(info.st_mode)) {
    return visitDirectory(path, visitor, op_error);
  }
  if (endsWith(path, ".jar") || endsWith(path, ".zip")) {
    return visitArchive(path, visitor, op_error);
  }
  return visitFile(path, visitor, op_error);
}

bool ClassCorpus::visitFile(const std::string& path, const Visitor& visitor, std::string* op_error) {
  std::vector<unsigned char> bytes;
  if (!readWholeFile(path, bytes)) {
    *op_error = "cannot read " + path;
    return false;
  }
  visitor(path, bytes);
  return true;
}

bool ClassCorpus::visitDirectory(const std::string& root, const Visitor& visitor, std::string* op_error) {
  // Explicit stack of directories; entries sorted so that runs compare.
  std::vector<std::string> pending{root};
  // Collects failures without stopping the walk: an unopenable directory or unreadable file sets
  // it false, and the other entries are still visited.
  bool ok = true;
  while (!pending.empty()) {
    std::string directory = pending.back();
    pending.pop_back();
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
      *op_error = "cannot open directory " + directory;
      ok = false;
      continue;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") {
        names.push_back(name);
      }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::vector<std::string> subdirectories;
    for (const std::string& name : names) {
      std::string path = directory + "/" + name;
      struct stat info;
      // With lstat, a symbolic link is neither a directory nor a regular file, so it is never
      // descended into or read.
      if (lstat(path.c_str(), &info) != 0) {
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
        subdirectories.push_back(path);
      } else if (S_ISREG(info.st_mode) && endsWith(name, ".class")) {
        // visitFile comes first so that it still runs after an earlier failure.
        ok = visitFile(path, visitor, op_error) && ok;
      }
    }
    // Pushed in reverse so that the first sorted subdirectory is popped next: with a and b the
    // stack ends b, a, and a is walked first. A directory's files are visited before its
    // subdirectories.
    pending.insert(pending.end(), subdirectories.rbegin(), subdirectories.rend());
  }
  return ok;
}

bool ClassCorpus::visitArchive(const std::string& path, const Visitor& visitor, std::string* op_error) {
  std::unique_ptr<void, ZipCloser> zip(unzOpen64(path.c_str()));
  if (!zip) {
    *op_error = "cannot open archive " + path;
    return false;
  }
  std::vector<unsigned char> bytes;
  // The loop ends when unzGoToNextFile reports anything but UNZ_OK, which includes the end of the
  // list. bytes is reused from entry to entry.
  for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
    char name[4096];
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      *op_error = "cannot read an entry of " + path;
      return false;
    }
    // Entries above 1 GiB are skipped, which keeps the size within the unsigned length and the int
    // count used for the read.
    if (!endsWith(name, ".class") || info.uncompressed_size > (1u << 30)) {
      continue;
    }
    if (unzOpenCurrentFile(zip.get()) != UNZ_OK) {
      *op_error = std::string("cannot open ") + path + "!" + name;
      return false;
    }
    bytes.resize(info.uncompressed_size);
    // An empty entry is not read. A short read fails, and so does a non-OK close, which minizip
    // returns for a bad CRC after a full read.
    int read = bytes.empty() ? 0 : unzReadCurrentFile(zip.get(), bytes.data(), (unsigned)bytes.size());
    int closed = unzCloseCurrentFile(zip.get());
    if (read != (int)bytes.size() || closed != UNZ_OK) {
      *op_error = std::string("cannot read ") + path + "!" + name;
      return false;
    }
    visitor(path + "!" + name, bytes);
  }
  return true;
}
