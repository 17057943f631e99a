// Snapshot files are created under a temporary name and renamed over the
// target: these tests plant what another local user could leave at a
// predictable snapshot path and check that it is never written through, and
// that a failed write leaves neither a truncated file nor a temporary one.

#include "snapshot/SnapshotFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "foundation/SnapshotWriter.h"

namespace {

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
  ASSERT_EQ(0, chmod(path.c_str(), mode));
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  for (struct dirent* e; (e = readdir(d)) != nullptr;) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

// Writes text as a whole snapshot to path; the error text (empty on success).
std::string writeSnapshot(const std::string& path, const std::string& text) {
  SnapshotFile file;
  if (!file.create(path.c_str())) return SnapshotFile::kCannotOpen;
  SnapshotWriter writer(file.getFileDescriptor());
  writer.writeBytes(text.data(), (int)text.size());
  writer.flush();
  return file.commit(writer.getError()).c_str();
}

class SnapshotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cvp-snapshot-file-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    myDir = pattern;
    // A shared directory, as /tmp is: everyone may add entries, only their
    // owners may remove them.
    ASSERT_EQ(0, chmod(myDir.c_str(), 01777));
    myTarget = myDir + "/app-2026-12-13-1234-cpu.snapshot";
  }
  void TearDown() override { (void)std::system(("rm -rf '" + myDir + "'").c_str()); }

  std::string myDir, myTarget;
};

}  // namespace

// Whatever stands at the target, the snapshot ends up as a new owner-only
// regular file there, and what was planted receives nothing.
TEST_F(SnapshotFileTest, PlantedEntriesAreReplacedNeverWrittenThrough) {
  const std::string victim = myDir + "/victim";
  const std::string keep = myDir + "/planted-inode";  // a second name of the planted file
  struct Case {
    const char* name;
    bool needsRoot;
    void (*plant)(const std::string& target, const std::string& victim, const std::string& keep);
  } cases[] = {
      {"nothing", false, [](const std::string&, const std::string&, const std::string&) {}},
      {"an old snapshot of ours", false,
       [](const std::string& t, const std::string&, const std::string& k) {
         writeFile(t, "OLD SNAPSHOT", 0644);
         ASSERT_EQ(0, link(t.c_str(), k.c_str()));
       }},
      {"a symbolic link to another file", false,
       [](const std::string& t, const std::string& v, const std::string&) {
         ASSERT_EQ(0, symlink(v.c_str(), t.c_str()));
       }},
      {"a dangling symbolic link", false,
       [](const std::string& t, const std::string& v, const std::string&) {
         ASSERT_EQ(0, symlink((v + "-new").c_str(), t.c_str()));
       }},
      {"a FIFO", false, [](const std::string& t, const std::string&, const std::string&) {
         ASSERT_EQ(0, mkfifo(t.c_str(), 0666));
       }},
      {"another user's file readable by everyone", true,
       [](const std::string& t, const std::string&, const std::string& k) {
         writeFile(t, "THEIRS", 0666);
         ASSERT_EQ(0, chown(t.c_str(), kOtherUser, kOtherUser));
         ASSERT_EQ(0, link(t.c_str(), k.c_str()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can hand a file to another user
    writeFile(victim, "precious", 0644);
    c.plant(myTarget, victim, keep);
    std::string before = readFile(keep);
    // A FIFO opened for writing would block until a reader comes: bound the
    // write, and open a reader to free it if the bound passes.
    auto done = std::async(std::launch::async, [&] { return writeSnapshot(myTarget, "NEW SNAPSHOT"); });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      int reader = open(myTarget.c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      close(reader);
      FAIL() << "the write blocked on what stands at the target";
    }
    EXPECT_EQ("", done.get());
    struct stat st;
    ASSERT_EQ(0, lstat(myTarget.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ("NEW SNAPSHOT", readFile(myTarget));
    EXPECT_EQ("precious", readFile(victim));
    EXPECT_EQ(access((victim + "-new").c_str(), F_OK), -1);
    EXPECT_EQ(before, readFile(keep)) << "the planted file was written";
    std::set<std::string> expected = {"victim", "app-2026-12-13-1234-cpu.snapshot"};
    if (access(keep.c_str(), F_OK) == 0) expected.insert("planted-inode");
    EXPECT_EQ(expected, entries(myDir)) << "a temporary file was left behind";
    unlink(myTarget.c_str());
    unlink(keep.c_str());
  }
}

// Refused targets answer with the one text, touch nothing and leave no
// temporary file.
TEST_F(SnapshotFileTest, TargetsThatCannotTakeASnapshotAreRefused) {
  ASSERT_EQ(0, mkdir((myDir + "/a-directory").c_str(), 0700));
  for (const std::string& path : {myDir + "/a-directory", myDir + "/missing/x.snapshot", std::string("")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(SnapshotFile::kCannotOpen, writeSnapshot(path, "NEW"));
  }
  EXPECT_EQ(std::set<std::string>({"a-directory"}), entries(myDir));
  EXPECT_TRUE(entries(myDir + "/a-directory").empty());
}

// Another user's file in a sticky directory cannot be replaced by us: the
// capture reports it and the file keeps its content. Root is exempt from the
// sticky rule, so this runs as another user in a child process.
TEST_F(SnapshotFileTest, AnotherUsersFileInAStickyDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  writeFile(myTarget, "THEIRS", 0666);
  ASSERT_EQ(0, chown(myTarget.c_str(), 0, 0));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    _exit(writeSnapshot(myTarget, "NEW") == SnapshotFile::kCannotOpen ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("THEIRS", readFile(myTarget));
  EXPECT_EQ(std::set<std::string>({"app-2026-12-13-1234-cpu.snapshot"}), entries(myDir));
}

// A write that fails part way (here the file-size limit, as a full disk
// would) reports the English text, removes the temporary file and leaves
// the previous snapshot at the target as it was.
TEST_F(SnapshotFileTest, AFailedWriteLeavesNoTruncatedFile) {
  writeFile(myTarget, "OLD SNAPSHOT", 0600);
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    struct rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::string error = writeSnapshot(myTarget, std::string(1 << 20, 'x'));
    if (write(pipeFds[1], error.data(), error.size()) != (ssize_t)error.size()) _exit(3);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string error;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) > 0;) error.append(buffer, (size_t)n);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ("File too large", error);
  EXPECT_EQ("OLD SNAPSHOT", readFile(myTarget));
  EXPECT_EQ(std::set<std::string>({"app-2026-12-13-1234-cpu.snapshot"}), entries(myDir));
}

// A name too long to take the temporary suffix still gets its snapshot.
TEST_F(SnapshotFileTest, ALongFileNameStillGetsItsSnapshot) {
  const std::string target = myDir + "/" + std::string(250, 'n');
  EXPECT_EQ("", writeSnapshot(target, "NEW"));
  EXPECT_EQ("NEW", readFile(target));
  EXPECT_EQ(1u, entries(myDir).size());
}
