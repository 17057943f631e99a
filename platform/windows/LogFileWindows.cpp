// Windows forms of the logger's file services (see
// foundation/LogFilePlatform.h).

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>

#include "foundation/LogFilePlatform.h"
#include "platform/windows/WideText.h"

const char kPathSeparator[] = "\\";

FILE* openLogForAppend(const char* path) {
  int fd = -1;
  if (_wsopen_s(&fd, toWideString(KString(path)).c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    return nullptr;
  }
  FILE* file = _fdopen(fd, "ab");
  if (file == nullptr) {
    _close(fd);
  }
  return file;
}

void lockStream(FILE* stream) { _lock_file(stream); }

void unlockStream(FILE* stream) { _unlock_file(stream); }

void registerChildAfterFork(void (*)()) {}
