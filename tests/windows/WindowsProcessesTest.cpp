// What Windows shares between processes: named mutexes, the process list,
// and launching a process with a directory and an environment. The second
// process is this program again (ChildProgram.h), in the roles of these
// tests and of the marker-area and log-file tests.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "ChildProgram.h"
#include "foundation/MarkerPlatform.h"
#include "foundation/PlatformServices.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsProcesses.h"

int runChildRole(const std::wstring& role, const std::wstring& argument) {
  if (role == L"mutex") {
    return createNamedMutex(wideToUtf8(argument.c_str()));
  }
  if (role == L"marker") {
    return publishAndWait(argument);
  }
  if (role == L"holdmutex") {
    return holdMutexAndEnd(argument);
  }
  if (role == L"log") {
    return logOneLine(argument);
  }
  if (role == L"report") {
    // Writes its working directory and CVP_LAUNCH_TEST into the file named.
    wchar_t directory[MAX_PATH + 1] = {0};
    GetCurrentDirectoryW(MAX_PATH, directory);
    wchar_t value[256] = {0};
    DWORD length = GetEnvironmentVariableW(L"CVP_LAUNCH_TEST", value, 256);
    std::wstring text = std::wstring(directory) + L"|" + (length > 0 ? value : L"<unset>") + L"|" +
                        (GetEnvironmentVariableW(L"CVP_SECOND", nullptr, 0) > 0 ? L"second" : L"-");
    std::wstring temporary = argument + L".part";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 5;
    KString utf8 = wideToUtf8(text.c_str());
    DWORD written = 0;
    WriteFile(file, utf8.c_str(), static_cast<DWORD>(utf8.length()), &written, nullptr);
    CloseHandle(file);
    return MoveFileW(temporary.c_str(), argument.c_str()) ? 0 : 6;
  }
  if (role == L"exit") {
    return std::stoi(argument);
  }
  return 100;
}

TEST(WindowsNamedMutex, SecondCreationSeesTheFirstInThisAndOtherProcesses) {
  const std::wstring name = uniqueName(L"mutex");
  const KString utf8 = wideToUtf8(name.c_str());
  EXPECT_EQ(0, createNamedMutex(utf8));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, createNamedMutex(utf8));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, runChild(L"mutex", name));
  // A name nobody holds is new in the child as well.
  EXPECT_EQ(0, runChild(L"mutex", uniqueName(L"other")));
}

TEST(WindowsProcessList, HoldsTheLiveAndNotTheEnded) {
  KVectorSafe<uint32_t> ids(256);
  WindowsProcesses::listProcessIds(&ids);
  bool own = false;
  for (int i = 0; i < ids.size(); i++) own = own || ids.get(i) == GetCurrentProcessId();
  EXPECT_TRUE(own);
  EXPECT_TRUE(WindowsProcesses::isLive(GetCurrentProcessId()));
  EXPECT_TRUE(MarkerPlatform::isProcessAlive(cvp_getpid()));

  HANDLE child = startChild(L"exit", L"259");  // the exit code that looks like "still active"
  ASSERT_NE(nullptr, child);
  const DWORD pid = GetProcessId(child);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 60000));
  // Ended, though our handle still keeps its process object.
  EXPECT_FALSE(WindowsProcesses::isLive(pid));
  CloseHandle(child);
  EXPECT_FALSE(WindowsProcesses::isLive(pid));
  EXPECT_FALSE(MarkerPlatform::isProcessAlive(0));
  EXPECT_FALSE(MarkerPlatform::isProcessAlive(-4));
}

namespace {

std::string waitForReport(const std::wstring& path) {
  for (int attempt = 0; attempt < 600; attempt++) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      char buffer[2048] = {0};
      DWORD got = 0;
      ReadFile(file, buffer, sizeof(buffer) - 1, &got, nullptr);
      CloseHandle(file);
      DeleteFileW(path.c_str());
      return std::string(buffer, got);
    }
    Sleep(100);
  }
  return "<no report>";
}

}  // namespace

TEST(WindowsLaunch, GivesTheDirectoryAndTheEnvironmentBlock) {
  wchar_t temp[MAX_PATH + 1] = {0};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring directory = std::wstring(temp) + uniqueName(L"launch");
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  const std::wstring report = directory + L"\\report.txt";
  const std::wstring command = L"\"" + ownProgramPath() + L"\" --child report \"" + report + L"\"";
  // Two entries, the block NOT ended by the caller: the launcher ends it.
  const std::wstring environment = std::wstring(L"CVP_LAUNCH_TEST=v\x00E9rt") + L'\0' + L"CVP_SECOND=1";
  ASSERT_TRUE(WindowsProcesses::launch(command.c_str(), directory.c_str(), environment.c_str(),
                                       static_cast<int>(environment.size())));
  const std::string got = waitForReport(report);
  const std::string expected = std::string(wideToUtf8(directory.c_str()).c_str()) + "|v\xC3\xA9rt|second";
  // Directory names compare without regard to case on Windows.
  EXPECT_EQ(0, _stricmp(expected.c_str(), got.c_str())) << got;

  // No directory: the caller's own. A null environment is ours, inherited;
  // an empty one sets nothing.
  wchar_t own[MAX_PATH + 1] = {0};
  GetCurrentDirectoryW(MAX_PATH, own);
  ASSERT_TRUE(SetEnvironmentVariableW(L"CVP_LAUNCH_TEST", L"inherited"));
  struct Case {
    const wchar_t* environment;
    const char* expected;
  } cases[] = {{nullptr, "|inherited|-"}, {L"", "|<unset>|-"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(WindowsProcesses::launch(command.c_str(), nullptr, c.environment, 0));
    const std::string got = waitForReport(report);
    EXPECT_EQ(0, _stricmp((std::string(wideToUtf8(own).c_str()) + c.expected).c_str(), got.c_str()))
        << (c.environment == nullptr ? "null environment: " : "empty environment: ") << got;
  }
  SetEnvironmentVariableW(L"CVP_LAUNCH_TEST", nullptr);

  EXPECT_FALSE(WindowsProcesses::launch(L"C:\\no\\such\\program.exe", nullptr, L"", 0));
  RemoveDirectoryW(directory.c_str());
}
