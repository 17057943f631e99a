// The class archive lands on the boot class path of every profiled JVM, so
// these tests plant what a hostile local user could leave in the temporary
// directory and check that the agent neither trusts nor follows it.

#include "agent/ClassArchive.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

const unsigned char kArchive[] = {'P', 'K', 3, 4, 'c', 'l', 'a', 's', 's', 'e', 's', 0, 1, 2};
const char* const kStamp = "202601021234";
const uid_t kOtherUser = 65534;  // "nobody"

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

class ClassArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cvp-archive-test-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(pattern));
    myRoot = pattern;
    myPrivate = myRoot + "/cvp-" + std::to_string(::geteuid());
    myExpectedPath = myPrivate + "/cvp" + kStamp + ".jar";
  }
  void TearDown() override {
    std::string command = "chmod -R u+rwx '" + myRoot + "' 2>/dev/null; rm -rf '" + myRoot + "'";
    (void)std::system(command.c_str());
  }

  bool extract(const std::string& dir) {
    return ClassArchive::extract(dir.c_str(), kArchive, sizeof kArchive, kStamp, myPath, myError, myNotes);
  }
  static std::string archiveText() { return std::string(reinterpret_cast<const char*>(kArchive), sizeof kArchive); }

  std::string myRoot, myPrivate, myExpectedPath;
  std::string myPath, myError, myNotes;
};

TEST_F(ClassArchiveTest, WritesArchiveIntoPrivateDirectory) {
  ASSERT_TRUE(extract(myRoot)) << myError;
  EXPECT_EQ(myExpectedPath, myPath);
  EXPECT_EQ(archiveText(), readFile(myPath));
  struct stat st;
  ASSERT_EQ(0, ::lstat(myPrivate.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  EXPECT_TRUE(myNotes.empty());
}

TEST_F(ClassArchiveTest, ReusesIdenticalFileWithoutRewritingIt) {
  ASSERT_TRUE(extract(myRoot)) << myError;
  struct stat before, after;
  ASSERT_EQ(0, ::stat(myPath.c_str(), &before));
  ASSERT_TRUE(extract(myRoot)) << myError;
  ASSERT_EQ(0, ::stat(myPath.c_str(), &after));
  // Same inode: a VM that has the file on its boot class path keeps it.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// Each case leaves something at the archive's final name that must not be
// used as it is; the archive must end up as a fresh regular file of ours.
TEST_F(ClassArchiveTest, NeverTrustsAFileItCannotProveIdentical) {
  struct Case {
    const char* name;
    std::string content;
    mode_t mode;
    bool foreignOwner;
  };
  const Case cases[] = {
      {"stale archive of another build", "PK old bytes", 0644, false},
      {"truncated archive", archiveText().substr(0, 5), 0644, false},
      {"identical bytes, owned by another user", archiveText(), 0444, true},
      {"identical bytes, writable by others", archiveText(), 0666, false},
      {"identical bytes plus trailing data", archiveText() + "x", 0644, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ::mkdir(myPrivate.c_str(), 0700));
    writeFile(myExpectedPath, c.content, c.mode);
    if (c.foreignOwner) {
      if (::geteuid() != 0) {
        ::unlink(myExpectedPath.c_str());
        ::rmdir(myPrivate.c_str());
        continue;  // only root can hand a file to another user
      }
      ASSERT_EQ(0, ::chown(myExpectedPath.c_str(), kOtherUser, kOtherUser));
    }
    ASSERT_TRUE(extract(myRoot)) << myError;
    EXPECT_EQ(myExpectedPath, myPath);
    EXPECT_EQ(archiveText(), readFile(myPath));
    struct stat st;
    ASSERT_EQ(0, ::lstat(myPath.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_EQ(0u, st.st_mode & 022);
    ASSERT_EQ(0, std::system(("rm -rf '" + myPrivate + "'").c_str()));
  }
}

TEST_F(ClassArchiveTest, PlantedSymlinkAtArchiveNameIsNeitherFollowedNorReplaced) {
  const std::string victim = myRoot + "/victim.txt";
  writeFile(victim, "precious", 0644);
  ASSERT_EQ(0, ::mkdir(myPrivate.c_str(), 0700));
  ASSERT_EQ(0, ::symlink(victim.c_str(), myExpectedPath.c_str()));

  ASSERT_TRUE(extract(myRoot)) << myError;
  EXPECT_EQ("precious", readFile(victim));
  struct stat st;
  ASSERT_EQ(0, ::lstat(myPath.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(archiveText(), readFile(myPath));
  ASSERT_EQ(0, ::lstat(myExpectedPath.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The private directory name taken by something we cannot trust: a fresh
// mkdtemp directory is used and the planted one is left alone.
TEST_F(ClassArchiveTest, UntrustedPrivateDirectoryFallsBackToFreshOne) {
  const std::string elsewhere = myRoot + "/elsewhere";
  struct Case {
    const char* name;
    void (*plant)(const std::string& privateDir, const std::string& elsewhere);
  };
  const Case cases[] = {
      {"symlink to another directory",
       [](const std::string& p, const std::string& e) { ASSERT_EQ(0, ::symlink(e.c_str(), p.c_str())); }},
      {"directory of another user",
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0777));
         // Without root a directory of another user cannot be made here; a
         // symlink to one (first case) stands in for it.
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(p.c_str(), kOtherUser, kOtherUser));
         } else {
           ASSERT_EQ(0, ::rmdir(p.c_str()));
           ASSERT_EQ(0, ::symlink("/", p.c_str()));
         }
       }},
      {"plain file", [](const std::string& p, const std::string&) { writeFile(p, "x", 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(0, ::mkdir(elsewhere.c_str(), 0777));
    c.plant(myPrivate, elsewhere);

    ASSERT_TRUE(extract(myRoot)) << myError;
    EXPECT_EQ(0u, myPath.find(myPrivate + "-")) << myPath;
    EXPECT_FALSE(myNotes.empty());
    EXPECT_EQ(archiveText(), readFile(myPath));
    struct stat st;
    ASSERT_EQ(0, ::lstat(myPath.substr(0, myPath.rfind('/')).c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    EXPECT_NE(0, ::access((elsewhere + "/cvp" + kStamp + ".jar").c_str(), F_OK));

    ASSERT_EQ(0, std::system(("rm -rf '" + myRoot + "'/*").c_str()));
  }
}

namespace {
// The fallback directories next to the private one: cvp-<uid>-XXXXXX.
std::vector<std::string> fallbacks(const std::string& root, const std::string& privateDir) {
  std::vector<std::string> names;
  const std::string prefix = privateDir.substr(root.size() + 1) + "-";
  DIR* dir = opendir(root.c_str());
  for (struct dirent* e; dir != nullptr && (e = readdir(dir)) != nullptr;) {
    if (std::string(e->d_name).compare(0, prefix.size(), prefix) == 0) names.push_back(e->d_name);
  }
  if (dir != nullptr) closedir(dir);
  return names;
}
}  // namespace

// Whatever keeps the archive out of cvp-<uid> keeps it out at every start:
// each start must still succeed, and all of them share one fallback
// directory instead of leaving a new one behind each time.
TEST_F(ClassArchiveTest, ObstaclesLeadToOneReusedFallbackDirectory) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& privateDir, const std::string& archivePath);
  };
  const Case cases[] = {
      {"a directory at the archive's name",
       [](const std::string& p, const std::string& a) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         ASSERT_EQ(0, ::mkdir(a.c_str(), 0755));
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(a.c_str(), kOtherUser, kOtherUser));
         }
       }},
      {"a FIFO at the archive's name",
       [](const std::string& p, const std::string& a) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         ASSERT_EQ(0, ::mkfifo(a.c_str(), 0600));
       }},
      {"a device at the archive's name (the null device's numbers; made only by root)",
       [](const std::string& p, const std::string& a) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::mknod(a.c_str(), S_IFCHR | 0600, makedev(1, 3)));
         } else {
           ASSERT_EQ(0, ::mkfifo(a.c_str(), 0600));  // stands in for one
         }
       }},
      {"the private directory held by another user",
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0777));
         if (::geteuid() == 0) {
           ASSERT_EQ(0, ::chown(p.c_str(), kOtherUser, kOtherUser));
         } else {
           ASSERT_EQ(0, ::rmdir(p.c_str()));
           ASSERT_EQ(0, ::symlink("/", p.c_str()));  // stands in for a foreign directory
         }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant(myPrivate, myExpectedPath);
    std::string first;
    for (int start = 0; start < 3; start++) {
      ASSERT_TRUE(extract(myRoot)) << myError;
      EXPECT_EQ(archiveText(), readFile(myPath));
      EXPECT_EQ(0u, myPath.find(myPrivate + "-")) << myPath;
      EXPECT_FALSE(myNotes.empty());
      if (start == 0) first = myPath;
      EXPECT_EQ(first, myPath) << "start " << start;
    }
    EXPECT_EQ(1u, fallbacks(myRoot, myPrivate).size());
    struct stat planted;
    if (::lstat(myExpectedPath.c_str(), &planted) == 0) {
      EXPECT_FALSE(S_ISREG(planted.st_mode)) << "what stood at the archive's name was replaced";
    }
    ASSERT_EQ(0, std::system(("chmod -R u+rwx '" + myRoot + "'; rm -rf '" + myRoot + "'/*").c_str()));
  }
}

// Only a directory that we made as a fallback is taken again: ours, a real
// directory, exactly 0700.
TEST_F(ClassArchiveTest, UntrustedFallbackLookalikesAreNotReused) {
  ASSERT_EQ(0, ::symlink("/", myPrivate.c_str()));  // the private name is unusable
  const std::string loose = myPrivate + "-loose1";
  const std::string link = myPrivate + "-link11";
  const std::string real = myRoot + "/real";
  ASSERT_EQ(0, ::mkdir(loose.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(loose.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(real.c_str(), 0700));
  ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));
  std::vector<std::string> planted = {loose, link};
  if (::geteuid() == 0) {
    const std::string foreign = myPrivate + "-other1";
    ASSERT_EQ(0, ::mkdir(foreign.c_str(), 0700));
    ASSERT_EQ(0, ::chown(foreign.c_str(), kOtherUser, kOtherUser));
    planted.push_back(foreign);
  }
  ASSERT_TRUE(extract(myRoot)) << myError;
  for (const std::string& p : planted) EXPECT_NE(0u, myPath.find(p + "/")) << myPath;
  EXPECT_EQ(0u, myPath.find(myPrivate + "-")) << myPath;
  EXPECT_NE(0, ::access((real + "/cvp" + kStamp + ".jar").c_str(), F_OK));
  EXPECT_NE(0, ::access((loose + "/cvp" + kStamp + ".jar").c_str(), F_OK));
  EXPECT_EQ(planted.size() + 1, fallbacks(myRoot, myPrivate).size());
}

TEST_F(ClassArchiveTest, OwnPrivateDirectoryWithLooseModeIsTightened) {
  ASSERT_EQ(0, ::mkdir(myPrivate.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(myPrivate.c_str(), 0777));
  ASSERT_TRUE(extract(myRoot)) << myError;
  EXPECT_EQ(myExpectedPath, myPath);
  struct stat st;
  ASSERT_EQ(0, ::stat(myPrivate.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST_F(ClassArchiveTest, RefusesDirectoriesItCannotUseSafely) {
  struct Case {
    const char* name;
    std::string dir;
    mode_t mode;           // 0: do not create
    bool foreignOwner;
    const char* expectedText;
  };
  const Case cases[] = {
      {"missing directory", myRoot + "/missing", 0, false, "Cannot start: failed to create file: "},
      {"world-writable without sticky bit", myRoot + "/open", 0777, false,
       "Cannot start: unsafe directory for the class archive: "},
      {"owned by another user", myRoot + "/foreign", 0755, true,
       "Cannot start: unsafe directory for the class archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.foreignOwner && ::geteuid() != 0) {
      continue;  // only root can hand a directory to another user
    }
    if (c.mode != 0) {
      ASSERT_EQ(0, ::mkdir(c.dir.c_str(), 0700));
      ASSERT_EQ(0, ::chmod(c.dir.c_str(), c.mode));
      if (c.foreignOwner) {
        ASSERT_EQ(0, ::chown(c.dir.c_str(), kOtherUser, kOtherUser));
      }
    }
    EXPECT_FALSE(extract(c.dir));
    EXPECT_TRUE(myPath.empty());
    EXPECT_EQ(0u, myError.find(c.expectedText)) << myError;
    EXPECT_NE(std::string::npos, myError.find(c.dir)) << myError;
    EXPECT_NE(std::string::npos, myError.find("consider 'tmpdir' startup option")) << myError;
    // Named by tmpdir=: the refusal says so instead of suggesting it.
    std::string error;
    EXPECT_FALSE(ClassArchive::extract(c.dir.c_str(), kArchive, sizeof kArchive, kStamp, myPath, error, myNotes,
                                       true));
    EXPECT_EQ(0u, error.find(c.expectedText)) << error;
    EXPECT_NE(std::string::npos, error.find("; it is the directory that 'tmpdir' names (see ")) << error;
    EXPECT_EQ(std::string::npos, error.find("consider")) << error;
  }
}

TEST_F(ClassArchiveTest, StickyWorldWritableDirectoryIsAccepted) {
  const std::string shared = myRoot + "/shared";
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  ASSERT_TRUE(extract(shared)) << myError;
  EXPECT_EQ(archiveText(), readFile(myPath));
}

// The VM opens the archive by path after the checks: the path handed out
// must name the checked directory itself, not a link that can be re-pointed
// (or a relative path that depends on the working directory).
TEST_F(ClassArchiveTest, PathNamesTheCheckedDirectoryNotTheLinkToIt) {
  const std::string real = myRoot + "/real";
  const std::string link = myRoot + "/link";
  ASSERT_EQ(0, ::mkdir(real.c_str(), 0700));
  ASSERT_EQ(0, ::symlink(real.c_str(), link.c_str()));
  ASSERT_TRUE(extract(link)) << myError;
  EXPECT_EQ(real + "/cvp-" + std::to_string(::geteuid()) + "/cvp" + kStamp + ".jar", myPath);

  char cwd[4096];
  ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(myRoot.c_str()));
  const bool relativeOk = extract("real");
  ASSERT_EQ(0, ::chdir(cwd));
  ASSERT_TRUE(relativeOk) << myError;
  EXPECT_EQ(real + "/cvp-" + std::to_string(::geteuid()) + "/cvp" + kStamp + ".jar", myPath);
  EXPECT_EQ(archiveText(), readFile(myPath));
}

TEST(EmbeddedClassArchive, IsAStoredZipWithTheRuntimeClasses) {
  ASSERT_GT(ourCallbackJarSize, 22u);
  EXPECT_EQ(0, std::memcmp(ourCallbackJarBytes, "PK\x03\x04", 4));
  EXPECT_EQ(12u, std::strlen(ourCallbackJarStamp));
  const std::string bytes(reinterpret_cast<const char*>(ourCallbackJarBytes), ourCallbackJarSize);
  for (const char* name : {"com/corvane/runtime/Core.class", "com/corvane/runtime/Callback.class",
                           "com/corvane/runtime/Calibration.class", "com/corvane/probes/MethodPattern.class"}) {
    EXPECT_NE(std::string::npos, bytes.find(name)) << name;
  }
  // Every local header says "stored" (method 0): the probe search reads
  // entries without inflating them.
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4)) {
    ASSERT_LT(at + 10, bytes.size());
    EXPECT_EQ(0, bytes[at + 8] | bytes[at + 9]) << "entry at " << at;
  }
}

}  // namespace
