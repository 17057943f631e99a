// Windows form of writing the class archive (see agent/ClassArchive.h).
//
// The archive goes to <tmpdir>\cvp<build stamp>.jar, by default in the
// user's own temporary directory (GetTempPath), which other users cannot
// write. An existing file is used only when it holds exactly the embedded
// bytes; otherwise the bytes go to a new file of a fresh name (created
// exclusively, so nothing planted is written through) that is then moved
// over the final name.

#include <windows.h>
#include <io.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "agent/ClassArchive.h"
#include "foundation/FileUtils.h"
#include "foundation/TempArrayFile.h"
#include "platform/windows/WideText.h"

namespace {

std::string systemErrorText(DWORD error) { return "error " + std::to_string(static_cast<unsigned long>(error)); }

bool holdsExactly(const std::string& path, const unsigned char* bytes, std::size_t size) {
  // A pipe or a device (tmpdir= in their namespace) is never opened.
  if (pathKind(KString(path.c_str())) != PathKind::kRegularFile) {
    return false;
  }
  HANDLE file = CreateFileW(toWideString(KString(path.c_str())).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  bool same = false;
  LARGE_INTEGER length;
  if (GetFileSizeEx(file, &length) && static_cast<uint64_t>(length.QuadPart) == size) {
    std::vector<unsigned char> content(size);
    std::size_t done = 0;
    while (done < size) {
      DWORD chunk = static_cast<DWORD>(size - done > (1u << 20) ? (1u << 20) : size - done);
      DWORD got = 0;
      if (!ReadFile(file, content.data() + done, chunk, &got, nullptr) || got == 0) {
        break;
      }
      done += got;
    }
    same = done == size && std::equal(content.begin(), content.end(), bytes);
  }
  CloseHandle(file);
  return same;
}

}  // namespace

const char* ClassArchive::defaultDirectory() {
  static const KString theDirectory(defaultTempArrayDirectory());
  return theDirectory.c_str();
}

bool ClassArchive::extract(const char* dir, const unsigned char* bytes, std::size_t size, const char* stamp,
                           std::string& op_path, std::string& op_error, std::string& op_notes,
                           bool dirFromOption) {
  op_notes.clear();
  const std::string hint = refusalHint(dirFromOption);
  std::string directory = dir;
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') {
    directory += "\\";
  }
  const std::string path = directory + "cvp" + stamp + ".jar";
  if (holdsExactly(path, bytes, size)) {
    op_path = path;
    return true;
  }
  std::string pattern = path + ".XXXXXX.tmp";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  int fd = createUniqueFile(buffer.data(), 4);
  if (fd < 0) {
    op_error = "Cannot start: failed to create file: " + path + hint;
    return false;
  }
  const KString temporary(buffer.data());
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  std::size_t done = 0;
  DWORD error = 0;
  while (done < size) {
    DWORD chunk = static_cast<DWORD>(size - done > (1u << 20) ? (1u << 20) : size - done);
    DWORD written = 0;
    if (!WriteFile(file, bytes + done, chunk, &written, nullptr) || written == 0) {
      error = GetLastError();
      break;
    }
    done += written;
  }
  if (closeFile(fd) != 0 && error == 0) {
    error = ERROR_WRITE_FAULT;
  }
  if (error != 0) {
    removeFile(temporary);
    op_error = "Cannot start: failed to write file: " + path + " (" + systemErrorText(error) + ")" + hint;
    return false;
  }
  EntryKind standing = EntryKind::kMissing;
  if (!replaceFile(temporary, KString(path.c_str()), &standing)) {
    error = GetLastError();
    removeFile(temporary);
    const KString notAFile = notAFileProblem(KString(path.c_str()), standing);
    if (!notAFile.empty()) {
      op_error = std::string("Cannot start: failed to create file: ") + notAFile.c_str() + hint;
      return false;
    }
    // Another VM may have the archive open (Windows keeps open files from
    // being replaced); it holds the same bytes when its stamp is ours.
    if (holdsExactly(path, bytes, size)) {
      op_path = path;
      return true;
    }
    op_error = "Cannot start: failed to create file: " + path + " (" + systemErrorText(error) + ")" + hint;
    return false;
  }
  op_path = path;
  return true;
}
