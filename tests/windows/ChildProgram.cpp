/*
 * Starts the test program again as a child process with "--child <role> <argument>" so that shared
 * system objects can be seen from a second process. wmain sends such a call to runChildRole, and
 * any other call runs the tests.
 */
#include "ChildProgram.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

std::wstring uniqueName(const wchar_t* what) {
  // The tick repeats within ~16 ms; the count tells apart names made then.
  static std::atomic<int> count(0);
  return std::wstring(L"cvp-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(count++);
}

std::wstring ownProgramPath() {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), length);
}

HANDLE startChild(const std::wstring& role, const std::wstring& argument) {
  // Program path and argument are quoted so that spaces in them survive.
  std::wstring line = L"\"" + ownProgramPath() + L"\" --child " + role + L" \"" + argument + L"\"";
  // CreateProcessW needs a writable, zero-terminated command line.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created = {};
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &created)) {
    return nullptr;
  }
  // Only the process handle is kept, and the caller closes it.
  CloseHandle(created.hThread);
  return created.hProcess;
}

int runChild(const std::wstring& role, const std::wstring& argument, DWORD waitMs) {
  HANDLE process = startChild(role, argument);
  if (process == nullptr) return -1;
  DWORD code = static_cast<DWORD>(-1);
  // On a timeout or an unreadable exit code the child is ended and -1 returned.
  if (WaitForSingleObject(process, waitMs) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &code)) {
    TerminateProcess(process, 1);
    code = static_cast<DWORD>(-1);
  }
  CloseHandle(process);
  return static_cast<int>(code);
}

int wmain(int argc, wchar_t** argv) {
  if (argc >= 4 && std::wstring(argv[1]) == L"--child") {
    return runChildRole(argv[2], argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
