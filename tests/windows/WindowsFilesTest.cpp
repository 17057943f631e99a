// Files, directories, class search, temporary-array files and mappings on
// Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "foundation/FileSearch.h"
#include "foundation/FileUtils.h"
#include "foundation/Globals.h"
#include "foundation/MemAllocator.h"
#include "foundation/PlatformServices.h"
#include "foundation/SnapshotWriter.h"
#include "foundation/TempArrayFile.h"
#include "platform/windows/WideText.h"

namespace {

bool exists(const KString& path) {
  return GetFileAttributesW(toWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void touch(const KString& path) {
  HANDLE file = CreateFileW(toWideString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << path.c_str();
  CloseHandle(file);
}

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
    ourAlternateTempDirForBigIntArraysUtf8 = KString();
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

// Only a file on disk is opened for reading: a named pipe (with a server
// waiting, or with no free instance), a device and a directory are refused
// at once, never read; a read from the pipe would wait for its server.
TEST_F(WindowsFiles, OpenRegularFileRefusesPipesDevicesAndDirectories) {
  const KString file = myDirectory + "\\probes.jar";
  {
    HANDLE h = CreateFileW(toWideString(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "data", 4, &written, nullptr));
    CloseHandle(h);
  }
  const KString pipe = KString("\\\\.\\pipe\\cvp-wintest-") + KString(cvp_getpid());
  HANDLE server = CreateNamedPipeW(toWideString(pipe).c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  struct Case {
    const char* what;
    KString path;
    FileRefusal refusal;
  } cases[] = {
      {"a file", file, FileRefusal::kNone},
      {"a pipe with its server waiting", pipe, FileRefusal::kNotRegularFile},
      {"a pipe whose one instance is taken", pipe, FileRefusal::kCannotOpen},
      {"the null device", KString("NUL"), FileRefusal::kNotRegularFile},
      {"a directory", myDirectory, FileRefusal::kNotRegularFile},
      {"nothing", myDirectory + "\\missing.jar", FileRefusal::kCannotOpen},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FileRefusal refusal = FileRefusal::kNone;
    FILE* opened = openRegularFile(k.path, "rb", &refusal);
    EXPECT_EQ(k.refusal, refusal);
    EXPECT_EQ(k.refusal == FileRefusal::kNone, opened != nullptr);
    if (opened != nullptr) {
      EXPECT_STREQ("data", readFile(opened).c_str());
      EXPECT_EQ(0, std::fclose(opened));
    }
  }
  CloseHandle(server);
}

TEST_F(WindowsFiles, TempArrayFilesAreAlwaysNewFiles) {
  ourAlternateTempDirForBigIntArraysUtf8 = myDirectory;
  const KString base = myDirectory + "\\cvptmp" + KString(cvp_getpid()) + "_brt";
  // A file planted at the first name, and one at the third: both are
  // passed over, never opened.
  touch(base + "1.ta");
  touch(base + "3.ta");
  KString first, second;
  int a = openTempArrayFile("brt", &first);
  int b = openTempArrayFile("brt", &second);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_STREQ((base + "2.ta").c_str(), first.c_str());
  EXPECT_STREQ((base + "4.ta").c_str(), second.c_str());
  EXPECT_EQ(0, closeFile(a));
  EXPECT_EQ(0, closeFile(b));
  // A directory that does not exist ends the search at once.
  ourAlternateTempDirForBigIntArraysUtf8 = myDirectory + "\\missing";
  KString none;
  EXPECT_EQ(-1, openTempArrayFile("brt", &none));
  EXPECT_TRUE(none.empty());
}

TEST_F(WindowsFiles, DefaultTempDirectoryEndsWithASeparator) {
  const KString directory = defaultTempArrayDirectory();
  EXPECT_TRUE(directory.endsWith("\\")) << directory.c_str();
  EXPECT_TRUE(FileSearch::isDirectory(directory));
  EXPECT_FALSE(getUserHome().empty());
  EXPECT_TRUE(FileSearch::isDirectory(getUserHome())) << getUserHome().c_str();
}

TEST_F(WindowsFiles, MappingsStartAtTheAllocationGranularity) {
  ourAlternateTempDirForBigIntArraysUtf8 = myDirectory;
  KString path;
  int fd = openTempArrayFile("map", &path);
  ASSERT_GE(fd, 0);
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
  EXPECT_TRUE(replaceFile(KString(a.c_str()), target));
  EXPECT_FALSE(exists(KString(a.c_str())));
  EXPECT_FALSE(isDirectoryItself(target));
  EXPECT_TRUE(isDirectoryItself(myDirectory));
  EXPECT_EQ(static_cast<int>(strlen(myDirectory.c_str())), lastPathSeparator(myDirectory + "\\x"));
  EXPECT_EQ(static_cast<int>(strlen(myDirectory.c_str())), lastPathSeparator(myDirectory + "/x"));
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
