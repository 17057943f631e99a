// The log file on Windows: its second place in the root of drive C, owner
// only, with the notice on standard error naming it; and text for a console
// written as UTF-16, for anything else as its UTF-8 bytes.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProgram.h"
#include "foundation/FileUtils.h"
#include "foundation/LogFilePlatform.h"
#include "foundation/Logger.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsSecurity.h"

namespace {

// "Grüße Ж ✓": letters of Latin-1, of Cyrillic and a symbol, more than any
// one console code page holds.
const char kUtf8Text[] = "Gr\xC3\xBC\xC3\x9F" "e \xD0\x96 \xE2\x9C\x93";
const wchar_t kWideText[] = L"Gr\u00FC\u00DFe \u0416 \u2713";

std::string readFile(const KString& path) {
  std::ifstream in(utf8ToWide(path.c_str()).c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The access list of a file as SDDL, "" when it cannot be read.
std::string daclText(const KString& path) {
  const KWString wide = toWideString(path);
  DWORD needed = 0;
  GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::string buffer(needed, '\0');
  wchar_t* text = nullptr;
  if (needed == 0 || !GetFileSecurityW(wide.c_str(), DACL_SECURITY_INFORMATION, &buffer[0], needed, &needed) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorW(&buffer[0], SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr)) {
    return "";
  }
  const std::string result(wideToUtf8(text).c_str());
  LocalFree(text);
  return result;
}

}  // namespace

// Child role: writes one log line; its log file's name is taken by a
// directory the parent made.
int logOneLine(const std::wstring&) {
  Logger::message(KString("line ") + kUtf8Text);
  return 0;
}

namespace {

// The file under the profile cannot be opened (a directory holds its name):
// the lines go to C:\<pid>.log, created for this user alone, and the notice
// names that file and the one that could not be made.
TEST(WindowsLogFile, GoesToTheRootOfDriveCWhenItsOwnDirectoryCannotTakeIt) {
  const KString logDirectory = getUserHome() + "\\.cvp\\log";
  mkdirs(logDirectory);
  wchar_t temp[MAX_PATH + 1] = {0};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const KString errorsPath = wideToUtf8(temp) + wideToUtf8(uniqueName(L"stderr").c_str()).c_str();
  SECURITY_ATTRIBUTES inherited = {sizeof(inherited), nullptr, TRUE};
  HANDLE errors = CreateFileW(toWideString(errorsPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, errors);

  std::wstring line = L"\"" + ownProgramPath() + L"\" --child log -";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = errors;
  startup.hStdError = errors;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                             &child));
  CloseHandle(errors);
  const KString pid(static_cast<int64_t>(child.dwProcessId));
  const KString blocked = logDirectory + "\\" + pid + ".log";
  // wine hands out process ids again soon: an earlier process of this id
  // may have left its log file there.
  DeleteFileW(toWideString(blocked).c_str());
  const bool madeBlock = CreateDirectoryW(toWideString(blocked).c_str(), nullptr) != 0;
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.hProcess, 60000));
  DWORD code = 1;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  ASSERT_TRUE(madeBlock);
  EXPECT_EQ(0u, code);

  const KString fallback = KString("C:\\") + pid + ".log";
  const std::string logged = readFile(fallback);
  EXPECT_NE(std::string::npos, logged.find(std::string("]: line ") + kUtf8Text + "\n")) << logged;
  const std::string notice = readFile(errorsPath);
  // (standard error is a text stream: its lines end in CR LF)
  const std::string named = std::string("Loaded. Log file: ") + fallback.c_str() + " (" + blocked.c_str() +
                            " cannot be created: ";
  const size_t at = notice.find(named);
  EXPECT_NE(std::string::npos, at) << notice;
  EXPECT_NE(std::string::npos, notice.find(")\r\n", at)) << notice;
  EXPECT_EQ(std::string::npos, notice.find("creation failed")) << notice;
  // (wine keeps no access lists: it shows one made from the Unix mode.)
  const std::string dacl = daclText(fallback);
  EXPECT_NE(std::string::npos, dacl.find(std::string(";;;") + currentUserSid().c_str() + ")")) << dacl;
  for (const char* other : {";WD)", ";BU)", ";AU)", ";BG)"}) {
    EXPECT_EQ(std::string::npos, dacl.find(other)) << dacl;
  }

  DeleteFileW(toWideString(fallback).c_str());
  RemoveDirectoryW(toWideString(blocked).c_str());
  DeleteFileW(toWideString(errorsPath).c_str());
}

// A console shows every character of the line; a file gets the UTF-8 bytes.
// The tests run without a console; the test win_console_text runs this one
// with the console wine makes of a terminal (CVP_TEST_CONSOLE set).
TEST(WindowsLogFile, ConsolesGetTheTextAsUtf16AndFilesAsItsBytes) {
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) {
    ASSERT_EQ(nullptr, std::getenv("CVP_TEST_CONSOLE")) << "no console";
    GTEST_SKIP() << "no console";
  }
  CONSOLE_SCREEN_BUFFER_INFO before;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(console, &before));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  FILE* stream = _fdopen(fd, "wb");
  ASSERT_NE(nullptr, stream);
  writeStreamText(stream, KString(kUtf8Text) + "\n");
  std::fflush(stream);
  wchar_t shown[32] = {0};
  DWORD count = 0;
  const DWORD length = static_cast<DWORD>(wcslen(kWideText));
  EXPECT_TRUE(ReadConsoleOutputCharacterW(console, shown, length, before.dwCursorPosition, &count));
  EXPECT_EQ(std::wstring(kWideText), std::wstring(shown, count));
  std::fclose(stream);

  FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  writeStreamText(file, KString(kUtf8Text));
  std::rewind(file);
  char bytes[64] = {0};
  const size_t got = std::fread(bytes, 1, sizeof(bytes), file);
  std::fclose(file);
  EXPECT_EQ(std::string(kUtf8Text), std::string(bytes, got));
}

}  // namespace
