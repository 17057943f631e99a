// moveToFreeName on file systems and kernels that lack what it tries first.
// The test program is linked with --wrap for renameat2 and link, so each
// case can make them fail the way NFS, FUSE or an old kernel would, while
// every file operation still happens on a real directory.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/FileUtils.h"

namespace {
// Failure switches read by the wrappers below: 0 passes the call through to the real function, any
// other value makes the wrapper fail with that errno. SetUp loads them from the case and TearDown
// resets them.
int ourRenameat2Error = 0;  // 0: the real call
int ourLinkError = 0;
// Counts every call to link, failed or real, so a test can see which route moveToFreeName took.
int ourLinkCalls = 0;
}  // namespace

extern "C" {
// With --wrap, the linker sends calls to renameat2 and link to the __wrap_ functions, and these
// __real_ names reach the real functions.
int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags);
int __real_link(const char* oldpath, const char* newpath);

int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  // Fails the way a system call does: -1 with errno set, so the code under test sees the same
  // answer a file system without the feature would give.
  if (ourRenameat2Error != 0) {
    errno = ourRenameat2Error;
    return -1;
  }
  return __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

int __wrap_link(const char* oldpath, const char* newpath) {
  // Counted before the error check, so an attempt that is made to fail still counts.
  ourLinkCalls++;
  if (ourLinkError != 0) {
    errno = ourLinkError;
    return -1;
  }
  return __real_link(oldpath, newpath);
}
}

namespace {

// One fallback route: a name used in the test name, and the errno injected into renameat2 and
// link, 0 meaning the real call.
struct Route {
  const char* name;
  int renameat2Error;
  int linkError;
};

// renameat2 as the kernel gives it; without the flag (NFS: EINVAL) or the
// call (ENOSYS), a hard link; without hard links either (EPERM, as vfat
// answers), the claimed name.
const Route kRoutes[] = {
    {"renameat2", 0, 0},
    {"link, renameat2 without the flag", EINVAL, 0},
    {"link, a kernel without renameat2", ENOSYS, 0},
    {"claim, no hard links", EINVAL, EPERM},
    {"claim, links not supported", ENOSYS, EOPNOTSUPP},
};

// Each case runs once per route in kRoutes, in a fresh directory under /tmp that TearDown deletes
// with rm -rf.
class FreeNameFallbacks : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cvp_free_name_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    myDir = pattern;
    ourRenameat2Error = GetParam().renameat2Error;
    ourLinkError = GetParam().linkError;
    ourLinkCalls = 0;
  }
  void TearDown() override {
    ourRenameat2Error = 0;
    ourLinkError = 0;
    ASSERT_EQ(0, std::system(("rm -rf '" + myDir + "'").c_str()));
  }
  std::string path(const char* name) const { return myDir + "/" + name; }
  // std::ofstream creates or truncates the file, so a second write under the same name replaces
  // its content.
  static void write(const std::string& file, const char* text) {
    std::ofstream out(file);
    out << text;
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string myDir;
};

TEST_P(FreeNameFallbacks, AFreeNameTakesTheWholeFileAndTheTemporaryGoes) {
  const std::string from = path("snap.incomplete");
  const std::string to = path("snap.snapshot");
  write(from, "WHOLE");
  // moveToFreeName gives true when the file now stands under the final name.
  ASSERT_TRUE(moveToFreeName(KString(from.c_str()), KString(to.c_str())));
  EXPECT_EQ("WHOLE", read(to));
  EXPECT_NE(0, access(from.c_str(), F_OK)) << "the temporary name is left beside the final one";
  struct stat st;
  ASSERT_EQ(0, lstat(to.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A link count of 1 shows that on the link routes the hard link from the temporary name was
  // removed, not left as a second name.
  EXPECT_EQ(1u, st.st_nlink);
  // The route the case names is the one taken.
  EXPECT_EQ(GetParam().renameat2Error != 0 ? 1 : 0, ourLinkCalls);
}

// A name already taken by any kind of entry must make moveToFreeName return false and leave both
// names as they were, on every route.
TEST_P(FreeNameFallbacks, ATakenNameIsNeverReplaced) {
  struct Planted {
    const char* what;
    void (*plant)(const std::string& target, const std::string& victim);
  } planted[] = {
      {"a file", [](const std::string& t, const std::string&) { write(t, "OTHER"); }},
      {"a symbolic link", [](const std::string& t, const std::string& v) { ASSERT_EQ(0, symlink(v.c_str(), t.c_str())); }},
      {"a dangling symbolic link",
       [](const std::string& t, const std::string& v) { ASSERT_EQ(0, symlink((v + "-new").c_str(), t.c_str())); }},
      {"a directory", [](const std::string& t, const std::string&) { ASSERT_EQ(0, mkdir(t.c_str(), 0700)); }},
      {"a FIFO", [](const std::string& t, const std::string&) { ASSERT_EQ(0, mkfifo(t.c_str(), 0600)); }},
  };
  const std::string victim = path("victim");
  write(victim, "precious");
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    const std::string from = path("snap.incomplete");
    const std::string to = path("snap.snapshot");
    write(from, "WHOLE");
    // Planted after the temporary file is written, so both names exist when moveToFreeName runs.
    p.plant(to, victim);
    struct stat before;
    // lstat does not follow links, so the inode and mode compared after the call are those of the
    // entry itself: a replaced link or a file written in its place would change them.
    ASSERT_EQ(0, lstat(to.c_str(), &before));
    EXPECT_FALSE(moveToFreeName(KString(from.c_str()), KString(to.c_str())));
    struct stat after;
    ASSERT_EQ(0, lstat(to.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mode, after.st_mode);
    // Content is only compared for the planted regular file; opening the FIFO for reading would
    // wait for a writer.
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ("OTHER", read(to));
    }
    EXPECT_EQ("WHOLE", read(from)) << "the complete file must stay under its temporary name";
    // The victim keeps its text and victim-new does not exist, so nothing was written through the
    // symbolic link or created at the target of the dangling one.
    EXPECT_EQ("precious", read(victim));
    EXPECT_NE(0, access((victim + "-new").c_str(), F_OK));
    // Both names are removed so the next kind can be planted at a free target.
    ASSERT_EQ(0, std::system(("rm -rf '" + to + "' '" + from + "'").c_str()));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, FreeNameFallbacks, testing::ValuesIn(kRoutes),
                         [](const testing::TestParamInfo<Route>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; c++) {
                             // Test names may hold only letters, digits and underscores, so
                             // everything else is dropped: "link, renameat2 without the flag"
                             // becomes "linkrenameat2withouttheflag". The cast to unsigned char
                             // keeps isalnum defined for bytes above 127.
                             if (isalnum((unsigned char)*c)) name += *c;
                           }
                           return name;
                         });

}  // namespace
