// Files, directories, class search, temporary-array files, the access list
// of their private directory, and mappings on Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "foundation/FileSearch.h"
#include "foundation/FileUtils.h"
#include "foundation/MemAllocator.h"
#include "foundation/PlatformServices.h"
#include "foundation/SnapshotWriter.h"
#include "foundation/TempArrayFile.h"
#include "snapshot/SnapshotFile.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsSecurity.h"

namespace {

bool exists(const KString& path) {
  return GetFileAttributesW(toWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t fileSize(const KString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toWideString(path).c_str(), GetFileExInfoStandard, &data)) {
    return UINT64_MAX;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void touch(const KString& path) {
  HANDLE file = CreateFileW(toWideString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path.c_str();
  CloseHandle(file);
}

// The names in a directory, without "." and "..".
std::set<std::string> names(const KString& directory) {
  std::set<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(toWideString(directory + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::string name = wideToUtf8(entry.cFileName).c_str();
    if (name != "." && name != "..") found.insert(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

// A named pipe of this process with its one instance waiting for a client:
// what stands behind a pipe's name must never be opened by a look or a
// refusal, as an open would take that instance.
class WaitingPipe {
 public:
  explicit WaitingPipe(const char* purpose)
      : myName(KString("cvp-wintest-") + purpose + "-" + KString(cvp_getpid())),
        myPath(KString("\\\\.\\pipe\\") + myName),
        myServer(CreateNamedPipeW(toWideString(myPath).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                  4096, 4096, 0, nullptr)) {}
  ~WaitingPipe() {
    if (myServer != INVALID_HANDLE_VALUE) CloseHandle(myServer);
  }
  WaitingPipe(const WaitingPipe&) = delete;
  WaitingPipe& operator=(const WaitingPipe&) = delete;

  bool made() const { return myServer != INVALID_HANDLE_VALUE; }
  const KString& name() const { return myName; }
  const KString& path() const { return myPath; }

  // Whether a client still gets the instance (it is let go at once).
  bool instanceFree() const {
    HANDLE client = CreateFileW(toWideString(myPath).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    CloseHandle(client);
    return true;
  }

 private:
  KString myName;
  KString myPath;
  HANDLE myServer;
};

// A fresh directory below the temporary directory, removed with its
// content afterwards.
class WindowsFiles : public testing::Test {
 protected:
  void SetUp() override {
    myDirectory = defaultTempArrayDirectory() + "cvp-wintest-" + KString(cvp_getpid()) + "-" +
                  KString(static_cast<int64_t>(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(toWideString(myDirectory).c_str(), nullptr));
  }
  void TearDown() override {
    removeTree(std::wstring(toWideString(myDirectory).c_str()));
  }
  static void removeTree(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = directory + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
  }
  KString myDirectory;
};

}  // namespace

TEST_F(WindowsFiles, MkdirsCreatesEveryMissingLevelWithEitherSeparator) {
  mkdirs(myDirectory + "\\x\\y/z");
  EXPECT_TRUE(FileSearch::isDirectory(myDirectory + "\\x\\y\\z"));
  mkdirs(myDirectory + "\\x\\y\\z");  // already there: nothing happens
  EXPECT_TRUE(FileSearch::isDirectory(myDirectory + "/x/y/z"));
  touch(myDirectory + "\\file");
  mkdirs(myDirectory + "\\file\\sub");  // a file in the way: nothing, no crash
  EXPECT_FALSE(FileSearch::isDirectory(myDirectory + "\\file\\sub"));
  EXPECT_FALSE(FileSearch::isDirectory(myDirectory + "\\file"));
}

// Paths reach the wide calls as they are, without the \\?\ prefix: MAX_PATH
// holds for the full path a relative one stands for, counted in UTF-16
// units, unless the system takes long paths for this process.
TEST_F(WindowsFiles, RoomForAFileNameIsCountedOnTheFullPathInCharacters) {
  const PathLimits limits = pathLimitsBelow(myDirectory);
  EXPECT_STREQ(limits.myUnits, "characters");
  ASSERT_GT(limits.myLongestName, 0);
  if (limits.myLongestPath != MAX_PATH - 1) GTEST_SKIP() << "long paths are on for this process";

  // Two bytes of UTF-8 each, one unit each; a character outside the Basic
  // Multilingual Plane is two units.
  const KString accented = myDirectory + "\\" + "\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80";
  const int full = measuredPathLength(myDirectory);
  EXPECT_EQ(measuredPathLength(accented), full + 5);
  EXPECT_EQ(measuredNameLength(KString("\xc3\xa9\xf0\x9f\x98\x80")), 3);
  wchar_t previous[MAX_PATH + 1] = {0};
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(toWideString(myDirectory).c_str()));
  const int relative = measuredPathLength(KString("sub"));
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(relative, full + 4);

  const int fits = MAX_PATH - 1 - full - 1;
  ASSERT_LE(fits, limits.myLongestName);
  EXPECT_STREQ(fileNameRoomProblem(myDirectory, fits).c_str(), "");
  EXPECT_STREQ(fileNameRoomProblem(myDirectory + "\\", fits).c_str(), "");  // no separator added
  const KString over = KString("its path would be 260 characters, over the 259 a path may have (the directory may "
                               "have ") + (full - 1) + " at most)";
  EXPECT_STREQ(fileNameRoomProblem(myDirectory, fits + 1).c_str(), over.c_str());
  const KString longName = KString("a name of ") + (limits.myLongestName + 1) + " characters is over the " +
                            limits.myLongestName + " a name may have in " + myDirectory;
  EXPECT_STREQ(fileNameRoomProblem(myDirectory + "\\new", limits.myLongestName + 1).c_str(), longName.c_str());
}

TEST_F(WindowsFiles, FindClassesTakesTheClassAndItsNestedClassesOnly) {
  mkdirs(myDirectory + "\\a\\b");
  for (const char* name : {"Outer.class", "Outer$1.class", "Outer$Inner.class", "OuterX.class", "Outer$1.txt",
                           "Other.class"}) {
    touch(myDirectory + "\\a\\b\\" + name);
  }
  touch(myDirectory + "\\Top.class");
  KVectorSafe<KString> found(4);
  // Forward slashes in the directory, dots in the class name.
  KString forward = myDirectory;
  forward.replace('\\', '/');
  FileSearch::findClasses(forward, "a.b.Outer", &found);
  std::set<std::string> names;
  for (int i = 0; i < found.size(); i++) names.insert(found.get(i).c_str());
  const std::string prefix = std::string(myDirectory.c_str()) + "\\a\\b\\";
  EXPECT_EQ((std::set<std::string>{prefix + "Outer.class", prefix + "Outer$1.class", prefix + "Outer$Inner.class"}),
            names);
  KVectorSafe<KString> top(2);
  FileSearch::findClasses(myDirectory + "\\", "Top", &top);
  ASSERT_EQ(1, top.size());
  EXPECT_STREQ((myDirectory + "\\Top.class").c_str(), top.get(0).c_str());
  KVectorSafe<KString> none(2);
  FileSearch::findClasses(myDirectory, "no.such.Thing", &none);
  EXPECT_EQ(0, none.size());
}

// What a path names, and so whether it is opened for reading: only a file on
// disk is. A named pipe in any spelling and the DOS device names are refused
// by name, never opened: the pipe's one instance, waiting for a client, is
// still free for one afterwards (an open would have taken it, and a read from
// it would wait for its server). A device or a directory is never read.
TEST_F(WindowsFiles, PathKindRefusesPipesAndDevicesUnopened) {
  const KString file = myDirectory + "\\probes.jar";
  {
    HANDLE h = CreateFileW(toWideString(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
    CloseHandle(h);
  }
  const WaitingPipe waiting("kind");
  ASSERT_TRUE(waiting.made());
  const KString& name = waiting.name();
  const KString& pipe = waiting.path();
  KString forward = file;
  forward.replace('\\', '/');
  struct Case {
    const char* what;
    KString path;
    PathKind kind;
  } cases[] = {
      {"a file", file, PathKind::kRegularFile},
      {"a file with forward slashes", forward, PathKind::kRegularFile},
      {"a file in the long-path form", KString("\\\\?\\") + file, PathKind::kRegularFile},
      {"a file in the device form", KString("\\\\.\\") + file, PathKind::kRegularFile},
      {"a directory", myDirectory, PathKind::kDirectory},
      {"a directory in the long-path form", KString("\\\\?\\") + myDirectory, PathKind::kDirectory},
      {"nothing", myDirectory + "\\missing.jar", PathKind::kMissing},
      {"a pipe", pipe, PathKind::kOther},
      {"a pipe in the long-path form", KString("\\\\?\\pipe\\") + name, PathKind::kOther},
      {"a pipe with forward slashes", KString("//./PIPE/") + name, PathKind::kOther},
      {"a pipe by its share", KString("\\\\localhost\\pipe\\") + name, PathKind::kOther},
      {"a pipe by its share in the long-path form", KString("\\\\?\\UNC\\localhost\\pipe\\") + name,
       PathKind::kOther},
      {"the null device", KString("NUL"), PathKind::kOther},
      {"the console", KString("CON"), PathKind::kOther},
      {"a serial port", KString("COM1"), PathKind::kOther},
      {"a serial port in lower case", KString("com1"), PathKind::kOther},
      {"a serial port in the device form", KString("\\\\.\\COM1"), PathKind::kOther},
      {"a drive's raw volume", KString("\\\\.\\C:"), PathKind::kOther},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.kind, pathKind(k.path)) << k.path.c_str();
    const FileRefusal expected = k.kind == PathKind::kRegularFile ? FileRefusal::kNone
                                 : k.kind == PathKind::kMissing   ? FileRefusal::kCannotOpen
                                                                  : FileRefusal::kNotRegularFile;
    FileRefusal refusal = FileRefusal::kNone;
    FILE* opened = openRegularFile(k.path, "rb", &refusal);
    EXPECT_EQ(expected, refusal);
    EXPECT_EQ(expected == FileRefusal::kNone, opened != nullptr);
    if (opened != nullptr) {
      EXPECT_STREQ("data", readFile(opened).c_str());
      EXPECT_EQ(0, std::fclose(opened));
    }
  }
  EXPECT_TRUE(waiting.instanceFree()) << "the pipe's instance was taken";
}

// What stands at a path, told without opening it, and replaced only when it
// is a regular file: a DOS device name, a named pipe in any spelling or a
// directory is refused, the file to move stays where it was, and the pipe's
// one instance is still free for a client afterwards.
TEST_F(WindowsFiles, OnlyARegularFileIsReplaced) {
  const WaitingPipe waiting("replace");
  ASSERT_TRUE(waiting.made());
  const KString& name = waiting.name();
  const KString& pipe = waiting.path();
  const KString file = myDirectory + "\\old.snapshot";
  touch(file);
  struct Case {
    const char* what;
    KString path;
    EntryKind kind;
  } cases[] = {
      {"nothing", myDirectory + "\\new.snapshot", EntryKind::kMissing},
      {"a file", file, EntryKind::kRegularFile},
      {"a directory", myDirectory, EntryKind::kDirectory},
      {"the null device", KString("NUL"), EntryKind::kDevice},
      {"the null device in a directory", myDirectory + "\\NUL", EntryKind::kDevice},
      {"the console", KString("CON"), EntryKind::kDevice},
      {"a serial port", KString("COM1"), EntryKind::kDevice},
      {"a serial port in the device form", KString("\\\\.\\COM1"), EntryKind::kDevice},
      {"a pipe", pipe, EntryKind::kNamedPipe},
      {"a pipe with forward slashes", KString("//./PIPE/") + name, EntryKind::kNamedPipe},
      {"a pipe by its share", KString("\\\\localhost\\pipe\\") + name, EntryKind::kNamedPipe},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.kind, entryKind(k.path)) << k.path.c_str();
    const KString from = myDirectory + "\\snap.incomplete";
    touch(from);
    EntryKind standing = EntryKind::kMissing;
    errno = 0;
    const bool replaced = replaceFile(from, k.path, &standing);
    const bool replaceable = k.kind == EntryKind::kMissing || k.kind == EntryKind::kRegularFile;
    EXPECT_EQ(replaceable, replaced);
    EXPECT_EQ(replaceable, !exists(from));
    if (!replaceable) {
      EXPECT_EQ(EEXIST, errno);
      EXPECT_EQ(k.kind, standing);
      const char* what = k.kind == EntryKind::kDirectory ? "a directory"
                         : k.kind == EntryKind::kDevice  ? "a device"
                                                         : "a named pipe";
      EXPECT_STREQ((k.path + " is " + what + ", not a file").c_str(), notAFileProblem(k.path, standing).c_str());
      removeFile(from);
      EXPECT_FALSE(exists(from));
    }
  }
  EXPECT_EQ(EntryKind::kDirectory, entryKind(myDirectory));
  EXPECT_TRUE(waiting.instanceFree()) << "the pipe's instance was taken";
}

// A snapshot path a caller names: a regular file there is replaced; a DOS
// device name, a named pipe or a directory is refused before anything is
// written, the reason naming what it is, and nothing is made beside it (a
// temporary name such as "COM1.x1y2z3.incomplete" would be the device
// itself where device names take extensions).
TEST_F(WindowsFiles, ASnapshotReplacesOnlyARegularFile) {
  const WaitingPipe waiting("snapshot");
  ASSERT_TRUE(waiting.made());
  const KString inside = myDirectory + "\\inside";
  ASSERT_TRUE(CreateDirectoryW(toWideString(inside).c_str(), nullptr));
  const KString old = myDirectory + "\\old.snapshot";
  const std::string cannot = std::string(SnapshotFile::kCannotOpen) + ": ";
  struct Case {
    KString path;
    std::string answer;
  } cases[] = {
      {old, ""},
      {old, ""},  // now replaced
      {KString("NUL"), cannot + "NUL is a device, not a file"},
      {KString("CON"), cannot + "CON is a device, not a file"},
      {KString("COM1"), cannot + "COM1 is a device, not a file"},
      {KString("\\\\.\\COM1"), cannot + "\\\\.\\COM1 is a device, not a file"},
      {waiting.path(), cannot + waiting.path().c_str() + " is a named pipe, not a file"},
      {inside, cannot + inside.c_str() + " is a directory, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.c_str());
    SnapshotFile file;
    std::string answer;
    if (!file.create(c.path.c_str())) {
      answer = std::string(SnapshotFile::kCannotOpen) + ": " + file.getReason().c_str();
    } else {
      SnapshotWriter writer(file.getFileDescriptor());
      writer.writeBytes("SNAPSHOT", 8);
      writer.flush();
      const KString error = file.commit(writer.getError());
      answer = error.empty() ? std::string() : std::string(error.c_str()) + ": " + file.getReason().c_str();
    }
    EXPECT_EQ(c.answer, answer);
  }
  EXPECT_EQ(8u, fileSize(old));
  const std::set<std::string> expected = {"inside", "old.snapshot"};
  EXPECT_EQ(expected, names(myDirectory)) << "a temporary file stayed";
  EXPECT_TRUE(names(inside).empty());
  EXPECT_TRUE(waiting.instanceFree()) << "the pipe's instance was taken";
}

TEST_F(WindowsFiles, TempArrayFilesAreAlwaysNewFiles) {
  KString first, second, error;
  int a = openPrivateTempArrayFile(myDirectory, "brt", 10, &first, &error);
  ASSERT_GE(a, 0) << error.c_str();
  const KString base = KString(first.substring(0, first.lastIndexOf('\\') + 1)) + "brt";
  EXPECT_STREQ((base + "1.ta").c_str(), first.c_str());
  // Files planted at the second and third names are passed over, never
  // opened; past the last number tried the search ends.
  touch(base + "2.ta");
  touch(base + "3.ta");
  int b = openPrivateTempArrayFile(myDirectory, "brt", 10, &second, &error);
  ASSERT_GE(b, 0) << error.c_str();
  EXPECT_STREQ((base + "4.ta").c_str(), second.c_str());
  KString none;
  EXPECT_EQ(-1, openPrivateTempArrayFile(myDirectory, "brt", 4, &none, &error));
  EXPECT_NE(nullptr, strstr(error.c_str(), "after 4 tries")) << error.c_str();
  EXPECT_EQ(0, closeFile(a));
  EXPECT_EQ(0, closeFile(b));
  // A base that does not exist ends the search at once.
  EXPECT_EQ(-1, openPrivateTempArrayFile(myDirectory + "\\missing", "brt", 10, &none, &error));
  EXPECT_TRUE(none.empty());
  EXPECT_NE(nullptr, strstr(error.c_str(), "cannot create")) << error.c_str();
}

// The private directory of the array files lets in this user alone. One
// already at its name whose access list lets anyone else in is refused, as
// a directory with group or other rights is on Linux.
//
// wine keeps no access lists on disk: it turns a list into Unix mode bits
// and reads back a list made from them (this user for the owner's bits,
// Everyone for the others' bits, LocalSystem always, the group's bits
// never). So only Everyone can be let in on a directory here; lists that
// name other users or groups, or no list at all, are judged below on
// security descriptors in memory, which wine keeps as given.
TEST_F(WindowsFiles, APrivateDirectoryThatLetsEveryoneInIsRefused) {
  const KString sid = currentUserSid();
  ASSERT_FALSE(sid.empty());
  const KString directory = myDirectory + "\\cvp-" + sid;
  const struct Case {
    const char* what;
    const char* others;  // entries after this user's full access
    bool used;
  } cases[] = {
      {"made here, this user alone", "", true},
      {"everyone may read", "(A;OICI;FR;;;WD)", false},
      {"everyone may do anything", "(A;OICI;FA;;;WD)", false},
      {"this user alone again", "", true},
  };
  for (const Case& c : cases) {
    if (FileSearch::isDirectory(directory)) {
      const KString sddl = KString("D:P(A;OICI;FA;;;") + sid + ")" + c.others;
      SecurityAttributes access(sddl);
      ASSERT_TRUE(access.isValid()) << sddl.c_str();
      ASSERT_TRUE(SetFileSecurityW(toWideString(directory).c_str(), DACL_SECURITY_INFORMATION,
                                   access.get()->lpSecurityDescriptor))
          << c.what;
    }
    KString path, error;
    const int fd = openPrivateTempArrayFile(myDirectory, "acl", 10, &path, &error);
    EXPECT_EQ(c.used, fd >= 0) << c.what << ": " << error.c_str();
    if (fd >= 0) {
      EXPECT_STREQ((directory + "\\acl1.ta").c_str(), path.c_str()) << c.what;
      discardTempArrayFile(fd, path);
    } else {
      EXPECT_NE(nullptr, strstr(error.c_str(), "is not a private directory of this user: its access list lets "
                                               "S-1-1-0 in"))
          << c.what << ": " << error.c_str();
    }
  }
}

TEST(WindowsAccessLists, OnlyThisUserAndTheSystemMayBeLetIn) {
  const KString user = currentUserSid();
  ASSERT_FALSE(user.empty());
  const KString mine = KString("(A;OICI;FA;;;") + user + ")";
  const struct Case {
    const char* what;
    KString sddl;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"this user alone", KString("D:P") + mine, nullptr},
      {"and LocalSystem", KString("D:P(A;OICI;FA;;;SY)") + mine, nullptr},
      {"everyone denied", KString("D:P(D;OICI;FA;;;WD)") + mine, nullptr},
      {"no entry: nobody may enter", KString("D:P"), nullptr},
      {"the local users may read", KString("D:P") + mine + "(A;OICI;FR;;;BU)", "lets S-1-5-32-545 in"},
      {"another user", KString("D:P") + mine + "(A;;FA;;;S-1-5-21-1-2-3-1001)", "lets S-1-5-21-1-2-3-1001 in"},
      {"inherited only, by what is created inside", KString("D:P") + mine + "(A;OICIIO;FA;;;CO)",
       "lets S-1-3-0 in"},
      // What GetSecurityInfo gives for an object without access control
      // (wine reads "D:NO_ACCESS_CONTROL" as an empty list).
      {"no access list at all", KString(""), "no access list"},
  };
  for (const Case& c : cases) {
    if (c.sddl.empty()) {
      EXPECT_NE(nullptr, strstr(accessBeyondUser(nullptr, user).c_str(), c.refusal)) << c.what;
      continue;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(toWideString(c.sddl).c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << c.what;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) << c.what;
    const KString why = accessBeyondUser(present ? dacl : nullptr, user);
    LocalFree(descriptor);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(why.empty()) << c.what << ": " << why.c_str();
    } else {
      EXPECT_NE(nullptr, strstr(why.c_str(), c.refusal)) << c.what << ": " << why.c_str();
    }
  }
}

TEST_F(WindowsFiles, DefaultTempDirectoryEndsWithASeparator) {
  const KString directory = defaultTempArrayDirectory();
  EXPECT_TRUE(directory.endsWith("\\")) << directory.c_str();
  EXPECT_TRUE(FileSearch::isDirectory(directory));
  EXPECT_FALSE(getUserHome().empty());
  EXPECT_TRUE(FileSearch::isDirectory(getUserHome())) << getUserHome().c_str();
}

TEST_F(WindowsFiles, MappingsStartAtTheAllocationGranularity) {
  KString path, error;
  int fd = openPrivateTempArrayFile(myDirectory, "map", 1, &path, &error);
  ASSERT_GE(fd, 0) << error.c_str();
  const int64_t size = 200000;
  ASSERT_EQ(0, _chsize_s(fd, size));
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const int64_t granularity = system.dwAllocationGranularity;

  // Written through a shared mapping at an unaligned offset...
  int delta = -1;
  int64_t mapped = -1;
  const int64_t offset = granularity + 4464;
  char* view = static_cast<char*>(MemAllocator::map(fd, offset, 1000, &delta, &mapped, true));
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(4464, delta);
  EXPECT_EQ(1000 + 4464, mapped);
  memcpy(view + delta, "mapped bytes", 12);
  MemAllocator::unmap(view, mapped);

  // ...the bytes are in the file; a private mapping's writes are not.
  char* copy = static_cast<char*>(MemAllocator::map(fd, offset, 12, &delta, &mapped, false));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0, memcmp(copy + delta, "mapped bytes", 12));
  copy[delta] = 'M';
  MemAllocator::unmap(copy, mapped);
  char back[12] = {0};
  ASSERT_EQ(offset, _lseeki64(fd, offset, SEEK_SET));
  ASSERT_EQ(12, _read(fd, back, 12));
  EXPECT_EQ(0, memcmp(back, "mapped bytes", 12));
  EXPECT_EQ(0, closeFile(fd));
  removeFile(path);
  EXPECT_FALSE(exists(path));
}

TEST_F(WindowsFiles, UniqueFilesAndReplacement) {
  KString pattern = myDirectory + "\\snap.XXXXXX.tmp";
  std::string a(pattern.c_str()), b(pattern.c_str());
  int fa = createUniqueFile(&a[0], 4);
  int fb = createUniqueFile(&b[0], 4);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::string::npos, a.find("XXXXXX"));
  EXPECT_EQ(4, _write(fa, "new!", 4));
  EXPECT_EQ(0, closeFile(fa));
  EXPECT_EQ(0, closeFile(fb));
  const KString target = myDirectory + "\\snap";
  touch(target);
  EntryKind standing = EntryKind::kDevice;
  EXPECT_TRUE(replaceFile(KString(a.c_str()), target, &standing));
  EXPECT_FALSE(exists(KString(a.c_str())));
  EXPECT_EQ(EntryKind::kRegularFile, entryKind(target));
  EXPECT_EQ(EntryKind::kDirectory, entryKind(myDirectory));
  EXPECT_EQ(static_cast<int>(strlen(myDirectory.c_str())), lastPathSeparator(myDirectory + "\\x"));
  EXPECT_EQ(static_cast<int>(strlen(myDirectory.c_str())), lastPathSeparator(myDirectory + "/x"));
  // A chosen snapshot name is claimed exclusively: what stands there already,
  // a file or a directory, refuses the claim with EEXIST. The name holds a
  // character outside the Basic Multilingual Plane, as UTF-8.
  const KString claimed = myDirectory + "\\claim-\xF0\x9F\x98\x80.snapshot";
  int fc = createNewFile(claimed);
  ASSERT_GE(fc, 0);
  EXPECT_EQ(0, closeFile(fc));
  EXPECT_TRUE(exists(claimed));
  for (const KString& taken : {claimed, myDirectory}) {
    errno = 0;
    EXPECT_EQ(-1, createNewFile(taken));
    EXPECT_EQ(EEXIST, errno);
  }
  // A complete snapshot takes a chosen name only while it is free: a file or
  // a directory there refuses it with EEXIST and stays as it was; the
  // temporary file keeps its content and gets a free name.
  const KString temporary = myDirectory + "\\snap.XXXXXX.incomplete";
  std::string t(temporary.c_str());
  int ft = createUniqueFile(&t[0], 11);
  ASSERT_GE(ft, 0);
  EXPECT_EQ(4, _write(ft, "full", 4));
  EXPECT_EQ(0, closeFile(ft));
  for (const KString& taken : {claimed, myDirectory}) {
    EXPECT_EQ(EEXIST, lookUpName(taken));
    errno = 0;
    EXPECT_FALSE(moveToFreeName(KString(t.c_str()), taken));
    EXPECT_EQ(EEXIST, errno);
    EXPECT_TRUE(exists(KString(t.c_str())));
  }
  EXPECT_EQ(EntryKind::kDirectory, entryKind(myDirectory));
  EXPECT_EQ(0u, fileSize(claimed));
  const KString free = myDirectory + "\\free-\xF0\x9F\x98\x80.snapshot";
  EXPECT_EQ(0, lookUpName(free));
  EXPECT_EQ(0, lookUpName(myDirectory + "\\missing\\x.snapshot"));
  EXPECT_TRUE(moveToFreeName(KString(t.c_str()), free));
  EXPECT_FALSE(exists(KString(t.c_str())));
  EXPECT_EQ(4u, fileSize(free));
  KString shortPath;
  EXPECT_FALSE(getShortPath(myDirectory + "\\does-not-exist", &shortPath));
  EXPECT_TRUE(getShortPath(target, &shortPath));
  EXPECT_FALSE(shortPath.empty());
}

// A section written in two streams and closed up (the heap dump's primitive
// data): the Windows forms of reading at a position and cutting a file.
TEST_F(WindowsFiles, SnapshotWriterRegionMovedDownAndFileCut) {
  KString path = myDirectory + "\\section.bin";
  int fd = _wopen(toWideString(path).c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  ASSERT_GE(fd, 0);
  {
    SnapshotWriter writer(fd, 8);
    writer.writeInt(0x11111111);
    {
      SnapshotWriter::Region region(writer, 4 + 20, 4);  // 20 bytes of room, 4 used
      region.writeInt(0x22222222);
      region.writeInt(0x33333333);
    }
    writer.writeInt(0x44444444);
    writer.moveDown(24, 8, 8);
    writer.cutAt(16);
    writer.writeInt(0x55555555);
    writer.flush();
    EXPECT_EQ(nullptr, writer.getError());
  }
  ASSERT_EQ(0, _lseeki64(fd, 0, SEEK_SET));
  std::vector<unsigned char> bytes(64);
  int n = _read(fd, bytes.data(), 64);
  _close(fd);
  const std::vector<unsigned char> expected = {0x11, 0x11, 0x11, 0x11, 0x44, 0x44, 0x44, 0x44, 0x22, 0x22,
                                               0x22, 0x22, 0x33, 0x33, 0x33, 0x33, 0x55, 0x55, 0x55, 0x55};
  ASSERT_EQ(20, n);
  bytes.resize(n);
  EXPECT_EQ(expected, bytes);
}
