// A snapshot path a caller names on Windows: a regular file there is
// replaced; a DOS device name, a named pipe or a directory is refused before
// anything is written, with the reason naming what it is, and nothing is
// made beside it (a temporary name such as "COM1.x1y2z3.incomplete" would be
// the device itself on systems that take device names with extensions).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/FileUtils.h"
#include "foundation/PlatformServices.h"
#include "foundation/SnapshotWriter.h"
#include "foundation/TempArrayFile.h"
#include "platform/windows/WideText.h"
#include "snapshot/SnapshotFile.h"

namespace {

// The names in directory (without "." and "..").
std::string listing(const KString& directory) {
  std::string names;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(toWideString(directory + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = wideToUtf8(entry.cFileName).c_str();
    if (name != "." && name != "..") names += name + ";";
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

// The error and the reason of a snapshot of text written to path.
std::string write(const KString& path, const char* text) {
  SnapshotFile file;
  if (!file.create(path.c_str())) return std::string(SnapshotFile::kCannotOpen) + ": " + file.getReason().c_str();
  SnapshotWriter writer(file.getFileDescriptor());
  writer.writeBytes(text, static_cast<int>(strlen(text)));
  writer.flush();
  const KString error = file.commit(writer.getError());
  return error.empty() ? std::string() : std::string(error.c_str()) + ": " + file.getReason().c_str();
}

}  // namespace

TEST(WindowsSnapshotFile, OnlyARegularFileIsReplaced) {
  const KString directory = defaultTempArrayDirectory() + "cvp-wintest-snapshot-" + KString(cvp_getpid());
  ASSERT_TRUE(CreateDirectoryW(toWideString(directory).c_str(), nullptr));
  const KString name = KString("cvp-wintest-snapshot-") + KString(cvp_getpid());
  const KString pipe = KString("\\\\.\\pipe\\") + name;
  HANDLE server = CreateNamedPipeW(toWideString(pipe).c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  const KString inside = directory + "\\inside";
  ASSERT_TRUE(CreateDirectoryW(toWideString(inside).c_str(), nullptr));
  const std::string cannot = std::string(SnapshotFile::kCannotOpen) + ": ";
  struct Case {
    KString path;
    std::string answer;
  } cases[] = {
      {directory + "\\old.snapshot", ""},
      {directory + "\\old.snapshot", ""},  // now replaced
      {KString("NUL"), cannot + "NUL is a device, not a file"},
      {KString("CON"), cannot + "CON is a device, not a file"},
      {KString("COM1"), cannot + "COM1 is a device, not a file"},
      {KString("\\\\.\\COM1"), cannot + "\\\\.\\COM1 is a device, not a file"},
      {pipe, cannot + pipe.c_str() + " is a named pipe, not a file"},
      {inside, cannot + inside.c_str() + " is a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.c_str());
    EXPECT_EQ(c.answer, write(c.path, "SNAPSHOT"));
  }
  EXPECT_EQ("inside;old.snapshot;", listing(directory)) << "a temporary file stayed";
  EXPECT_EQ("", listing(inside));
  HANDLE client = CreateFileW(toWideString(pipe).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, client) << "the pipe's instance was taken: Windows error " << GetLastError();
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  CloseHandle(server);
  DeleteFileW(toWideString(directory + "\\old.snapshot").c_str());
  RemoveDirectoryW(toWideString(inside).c_str());
  RemoveDirectoryW(toWideString(directory).c_str());
}
