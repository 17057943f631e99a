// Windows forms of the logger's file services (see
// foundation/LogFilePlatform.h).

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "foundation/LogFilePlatform.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsSecurity.h"

const char kPathSeparator[] = "\\";

FILE* openLogForAppend(const char* path) {
  // Owner-only when created: the file under the profile would inherit that
  // anyway, but the fallback in the root of drive C would inherit an access
  // list that lets every user of the machine read it.
  const KString sid = currentUserSid();
  SecurityAttributes ownerOnly(KString("D:P(A;;FA;;;") + sid + ")");
  if (sid.empty() || !ownerOnly.isValid()) {
    errno = EACCES;
    return nullptr;
  }
  // The link itself, not what it names, is opened, and then refused.
  HANDLE file = CreateFileW(toWideString(KString(path)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            ownerOnly.get(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED                                    ? EACCES
            : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                              : EIO;
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    CloseHandle(file);
    errno = EEXIST;  // something other than a file of ours stands at the name
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, "ab");
  if (stream == nullptr) {
    _close(fd);  // closes the handle too
  }
  return stream;
}

KString fallbackLogDirectory(const KString& /*base*/) { return KString("C:"); }

void writeStreamText(FILE* stream, const KString& text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    std::fputs(text.c_str(), stream);
    return;
  }
  // A console shows narrow text in its code page; the wide form shows every
  // character. What stdio still holds for it goes first.
  std::fflush(stream);
  const KWString wide = toWideString(text);
  const wchar_t* rest = wide.c_str();
  DWORD left = static_cast<DWORD>(wide.length());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(handle, rest, left, &written, nullptr) || written == 0) {
      return;  // a console that takes nothing: there is nowhere else to say so
    }
    rest += written;
    left -= written;
  }
}

void lockStream(FILE* stream) { _lock_file(stream); }

void unlockStream(FILE* stream) { _unlock_file(stream); }

void registerChildAfterFork(void (*)()) {}
