// The gate of the probe class path and of the VM's class loader search on
// Windows: pipes and devices are kept out (a class loader that opens a pipe
// takes its server's instance and waits for data; a device never ends), and
// so is a pipe whose server waits here for a client, which stays free.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/KString.h"
#include "probes/Probes.h"

TEST(WindowsClassPathElements, PipesAndDevicesAreRefusedFilesAndDirectoriesAccepted) {
  wchar_t temp[MAX_PATH + 1] = {0};
  ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
  const std::wstring directory = std::wstring(temp) + L"cvp-classpath-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  const std::wstring jar = directory + L"\\probes.jar";
  HANDLE file = CreateFileW(jar.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  const std::string pipe = "\\\\.\\pipe\\cvp-classpath-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  const std::string narrowDirectory(directory.begin(), directory.end());  // ASCII: the temporary path here
  const struct Case {
    std::string element;
    bool accepted;
  } cases[] = {
      {pipe, false},
      {"NUL", false},
      {"CON", false},
      {"COM1", false},
      {narrowDirectory, true},
      {narrowDirectory + "\\probes.jar", true},
      {narrowDirectory + "\\missing.jar", true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.accepted, Probes::acceptsClassPathElement(KString(k.element.c_str()))) << k.element;
  }
  HANDLE client = CreateFileA(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, client) << "the pipe's instance was taken: Windows error " << GetLastError();
  if (client != INVALID_HANDLE_VALUE) {
    CloseHandle(client);
  }
  CloseHandle(server);
  DeleteFileW(jar.c_str());
  RemoveDirectoryW(directory.c_str());
}
