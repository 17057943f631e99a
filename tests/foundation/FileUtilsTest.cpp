/*
 * Tests the foundation file helpers: directory creation, whole-file reading as text and as bytes,
 * path classification and refusal of non-regular files, the user's home directory, class-file
 * search, and file mapping through MemAllocator. Every fixture test derives from TempDir, which
 * makes a fresh directory under /tmp in SetUp and deletes it with its content in TearDown, so each
 * case builds its own files below myPath and nothing carries over between tests. FileUtils and
 * FileSearchTest are two names for the same fixture.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/FileSearch.h"
#include "foundation/FileUtils.h"
#include "foundation/MemAllocator.h"

namespace {

// A fresh directory under /tmp, removed with its content afterwards.
class TempDir : public testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX of pattern in place, so after the call pattern holds the name of
  // the created directory; an ASSERT failure here stops the test before its body runs.
  void SetUp() override {
    char pattern[] = "/tmp/cvp_foundation_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    myPath = pattern;
  }
  void TearDown() override {
    // The single quotes stop the shell from splitting or expanding the path; a non-zero exit
    // status from rm fails the test.
    std::string command = "rm -rf '" + myPath + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
  }
  // Creates the file, or truncates it if it exists. The parent directory must already exist, or
  // fopen returns null and the assertion fails.
  void touch(const std::string& relative) {
    FILE* file = std::fopen((myPath + "/" + relative).c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fclose(file);
  }
  // stat follows symbolic links; a missing path and anything that is not a directory both give
  // false.
  bool isDir(const std::string& relative) {
    struct stat info;
    return stat((myPath + "/" + relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }
  std::string myPath;
};

using FileUtils = TempDir;
using FileSearchTest = TempDir;

TEST_F(FileUtils, MkdirsCreatesEveryMissingLevel) {
  mkdirs(KString(myPath.c_str()) + "/a/b/c");
  EXPECT_TRUE(isDir("a/b/c"));
  // Owner-only, as the log directories must be.
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(0, stat((myPath + "/" + level).c_str(), &st));
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits and drops the
    // file type, so exactly 0700 is required at each of the three levels.
    EXPECT_EQ(0700u, st.st_mode & 07777) << level;
  }
  // Already there: nothing to do, also with a trailing slash.
  mkdirs(KString(myPath.c_str()) + "/a/b/c/");
  EXPECT_TRUE(isDir("a/b/c"));
  // A file in the way: the directory is simply not made.
  touch("file");
  // "file" is a regular file, so nothing can be made below it; the test only requires that no
  // directory appears and that the call returns.
  mkdirs(KString(myPath.c_str()) + "/file/sub");
  EXPECT_FALSE(isDir("file/sub"));
  // A relative path (the log directory of a user without home is "?/...")
  // is made below the working directory, never below "/".
  char previous[4096];
  // The working directory is saved so it can be restored; otherwise later tests would run inside
  // this directory after TearDown removes it.
  ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
  ASSERT_EQ(0, chdir(myPath.c_str()));
  // With "rel" already present, mkdirs only has to add "x" below the working directory; resolving
  // against "/" would aim at /rel/x instead.
  ASSERT_EQ(0, mkdir("rel", 0700));
  mkdirs("rel/x");
  // EXPECT rather than ASSERT, so the isDir check below still runs; isDir builds absolute paths
  // from myPath, so it does not depend on the working directory.
  EXPECT_EQ(0, chdir(previous));
  EXPECT_TRUE(isDir("rel/x"));
}

TEST_F(FileUtils, ReadFileTextAndBytes) {
  std::string path = myPath + "/data";
  std::string text(3000, 'x');
  // Every 97th byte becomes a letter, e.g. i = 97 gives 'a' + 97 % 26 = 'a' + 19 = 't'. The 3000
  // bytes contain no zero byte and span several 1024-byte pieces of the text reader.
  for (size_t i = 0; i < text.size(); i += 97) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);

  FILE* in = std::fopen(path.c_str(), "rb");
  EXPECT_STREQ(text.c_str(), readFile(in).c_str());
  // The text read left the stream at its end; without the rewind the byte read would get nothing.
  std::rewind(in);
  KVector<unsigned char> bytes(1);
  readFile(in, &bytes);
  std::fclose(in);
  ASSERT_EQ(3000, bytes.size());
  EXPECT_TRUE(std::equal(text.begin(), text.end(), bytes.data()));

  // An empty stream gives an empty string, not a failure.
  FILE* empty = std::tmpfile();
  EXPECT_STREQ("", readFile(empty).c_str());
  std::fclose(empty);
}

TEST_F(FileUtils, ReadFileTextStopsEachPieceAtAZeroByte) {
  // Layout: "ab", a zero byte, "cd", then 1019 'y' make exactly 1024 bytes, and "tail" follows.
  // The expected "abtail" shows that the first 1024-byte piece keeps only what precedes its zero
  // byte, dropping "cd" and all the y's, while the next piece is appended whole.
  std::string content = std::string("ab\0cd", 5) + std::string(1024 - 5, 'y') + "tail";
  FILE* file = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);
  EXPECT_STREQ("abtail", readFile(file).c_str());
  std::fclose(file);
}

// A FIFO without a writer, a device or a directory where a file is expected
// is refused at once, never opened for a read that waits or never ends; a
// link is followed to what it names. SIGALRM ends the test should an open
// wait after all.
TEST_F(FileUtils, OpenRegularFileRefusesEverythingElseWithoutWaiting) {
  {
    FILE* file = std::fopen((myPath + "/file").c_str(), "w");
    ASSERT_NE(nullptr, file);
    std::fputs("data", file);
    std::fclose(file);
  }
  ASSERT_EQ(0, mkfifo((myPath + "/fifo").c_str(), 0600));
  ASSERT_EQ(0, mkdir((myPath + "/dir.jar").c_str(), 0700));
  ASSERT_EQ(0, symlink((myPath + "/file").c_str(), (myPath + "/to-file").c_str()));
  ASSERT_EQ(0, symlink((myPath + "/fifo").c_str(), (myPath + "/to-fifo").c_str()));
  // Each case pairs a path with the kind pathKind must report and the refusal openRegularFile must
  // give; the links are expected to report what they point to.
  struct Case {
    std::string path;
    PathKind kind;
    FileRefusal refusal;
  } cases[] = {
      {myPath + "/file", PathKind::kRegularFile, FileRefusal::kNone},
      {myPath + "/to-file", PathKind::kRegularFile, FileRefusal::kNone},
      {myPath + "/fifo", PathKind::kOther, FileRefusal::kNotRegularFile},
      {myPath + "/to-fifo", PathKind::kOther, FileRefusal::kNotRegularFile},
      {myPath + "/dir.jar", PathKind::kDirectory, FileRefusal::kNotRegularFile},
      {"/dev/null", PathKind::kOther, FileRefusal::kNotRegularFile},
      {"/dev/zero", PathKind::kOther, FileRefusal::kNotRegularFile},
      {myPath + "/missing", PathKind::kMissing, FileRefusal::kCannotOpen},
  };
  alarm(60);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    EXPECT_EQ(k.kind, pathKind(KString(k.path.c_str())));
    // Preset to a value other than kNone, so the regular-file cases only pass if openRegularFile
    // itself writes kNone.
    FileRefusal refusal = FileRefusal::kCannotOpen;
    FILE* file = openRegularFile(KString(k.path.c_str()), "rb", &refusal);
    EXPECT_EQ(k.refusal, refusal);
    // A stream is returned exactly when the refusal is kNone.
    EXPECT_EQ(k.refusal == FileRefusal::kNone, file != nullptr);
    if (file != nullptr) {
      EXPECT_STREQ("data", readFile(file).c_str());
      EXPECT_EQ(0, std::fclose(file));
    }
  }
  // Cancels the pending alarm so it cannot fire during a later test.
  alarm(0);
}

TEST(FileUtilsHome, HomeComesFromThePasswordDatabaseNotTheEnvironment) {
  passwd* entry = getpwuid(getuid());
  ASSERT_NE(nullptr, entry);
  const char* saved = std::getenv("HOME");
  // The value is copied, because the setenv below may invalidate the pointer that getenv returned.
  std::string savedHome = saved != nullptr ? saved : "";
  // With HOME pointing somewhere else, a getUserHome that read the environment would return this
  // path instead of pw_dir.
  setenv("HOME", "/nonexistent/elsewhere", 1);
  KString home = getUserHome();
  // HOME is restored before the comparison so that a failing EXPECT does not leave it changed.
  if (saved != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  EXPECT_STREQ(entry->pw_dir, home.c_str());
}

TEST_F(FileSearchTest, FindsTheClassAndItsNestedClassesOnly) {
  mkdirs(KString(myPath.c_str()) + "/a/b");
  // Only C.class, C$1.class and C$Inner.class belong to a.b.C. CX.class shares a prefix but has no
  // '$', C$1.txt has the wrong suffix, D.class is another class, and the top-level C.class is in
  // another package.
  for (const char* name : {"a/b/C.class", "a/b/C$1.class", "a/b/C$Inner.class", "a/b/CX.class", "a/b/C$1.txt",
                           "a/b/D.class", "C.class"}) {
    touch(name);
  }
  KVectorSafe<KString> found(2);
  FileSearch::findClasses(KString(myPath.c_str()), "a.b.C", &found);
  std::vector<std::string> names;
  for (int i = 0; i < found.size(); i++) {
    names.push_back(found.get(i).c_str());
  }
  // Sorted, because the order of the search results is not fixed.
  std::sort(names.begin(), names.end());
  std::string base = myPath + "/a/b/";
  EXPECT_EQ((std::vector<std::string>{base + "C$1.class", base + "C$Inner.class", base + "C.class"}), names);

  KVectorSafe<KString> none(1);
  // The root is given with a trailing slash here; the "C" case below still expects a single slash
  // before C.class in the result.
  FileSearch::findClasses(KString(myPath.c_str()) + "/", "no.such.C", &none);
  EXPECT_EQ(0, none.size());
  KVectorSafe<KString> top(1);
  FileSearch::findClasses(KString(myPath.c_str()) + "/", "C", &top);
  ASSERT_EQ(1, top.size());
  EXPECT_EQ(myPath + "/C.class", top.get(0).c_str());
}

TEST_F(FileSearchTest, IsDirectory) {
  touch("plain");
  // A trailing slash does not change the answer; a regular file and a missing path are both false.
  EXPECT_TRUE(FileSearch::isDirectory(KString(myPath.c_str())));
  EXPECT_TRUE(FileSearch::isDirectory(KString(myPath.c_str()) + "/"));
  EXPECT_FALSE(FileSearch::isDirectory(KString(myPath.c_str()) + "/plain"));
  EXPECT_FALSE(FileSearch::isDirectory(KString(myPath.c_str()) + "/missing"));
}

TEST_F(FileUtils, MemAllocatorMapsUnalignedRegions) {
  std::string path = myPath + "/mapped";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // Three 4096-byte pages, with byte i holding (i * 7) mod 256, so any offset can be checked
  // against content.
  std::vector<unsigned char> content(3 * 4096);
  for (size_t i = 0; i < content.size(); i++) {
    content[i] = static_cast<unsigned char>(i * 7);
  }
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));

  long pageSize = sysconf(_SC_PAGESIZE);
  int delta = -1;
  long mappedSize = -1;
  // The offset need not be page-aligned: map starts at the page that holds offset 5000 and reports
  // the distance to it in delta. With 4096-byte pages that page starts at 4096, so delta is 904
  // and mappedSize is 100 + 904 = 1004, and start[delta] is file byte 5000.
  unsigned char* start = static_cast<unsigned char*>(MemAllocator::map(fd, 5000, 100, &delta, &mappedSize, true));
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(5000 % pageSize, delta);
  EXPECT_EQ(100 + delta, mappedSize);
  EXPECT_EQ(content[5000], start[delta]);
  EXPECT_EQ(content[5099], start[delta + 99]);
  // The last argument true asks for a shared mapping, so the write reaches the file and pread
  // after unmap sees 0xAB.
  start[delta] = 0xAB;  // shared: written through to the file
  MemAllocator::unmap(start, mappedSize);
  unsigned char back = 0;
  ASSERT_EQ(1, pread(fd, &back, 1, 5000));
  EXPECT_EQ(0xAB, back);

  // false asks for a private copy-on-write mapping: the write stays in memory and the file keeps
  // content[0].
  unsigned char* privateMap = static_cast<unsigned char*>(MemAllocator::map(fd, 0, 10, &delta, &mappedSize, false));
  ASSERT_NE(nullptr, privateMap);
  privateMap[0] = 0xCD;  // private: the file keeps its byte
  MemAllocator::unmap(privateMap, mappedSize);
  ASSERT_EQ(1, pread(fd, &back, 1, 0));
  EXPECT_EQ(content[0], back);

  // A region that cannot be mapped (read-only descriptor, writable mapping).
  int readOnly = open(path.c_str(), O_RDONLY);
  // A shared writable mapping of a read-only descriptor cannot be made; map returns null rather
  // than ending the process.
  EXPECT_EQ(nullptr, MemAllocator::map(readOnly, 0, 10, &delta, &mappedSize, true));
  close(readOnly);
  close(fd);
}

// An invalid descriptor or a null address ends the process through an assertion; the patterns
// match the asserted condition in the message on standard error.
TEST(MemAllocatorDeathTest, InvalidArgumentsAreAssertions) {
  int delta;
  long size;
  EXPECT_DEATH(MemAllocator::map(-1, 0, 10, &delta, &size, true), "handle != -1");
  EXPECT_DEATH(MemAllocator::unmap(nullptr, 10), "Assertion failed: address");
}

}  // namespace
