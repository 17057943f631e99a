// Snapshot files are created under a temporary name and renamed over the
// target: these tests plant what another local user could leave at a
// predictable snapshot path, or what a caller may name (a device, a FIFO),
// and check that it is never written through nor replaced, and that a
// failed write leaves neither a truncated file nor a temporary one.

#include "snapshot/SnapshotFile.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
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

// What writeSnapshot did: the error text (empty on success), the system's
// reason and the path written.
struct Written {
  std::string error, reason, path;
};

// Writes text as a whole snapshot to path; whileWriting, when given, runs
// after the file was created and before it is put in place.
Written writeSnapshotAs(const std::string& path, const std::string& text, SnapshotFile::Placement placement,
                        const std::function<void()>& whileWriting = nullptr) {
  SnapshotFile file;
  if (!file.create(path.c_str(), placement)) return {SnapshotFile::kCannotOpen, file.getReason().c_str(), ""};
  SnapshotWriter writer(file.getFileDescriptor());
  writer.writeBytes(text.data(), (int)text.size());
  writer.flush();
  if (whileWriting) whileWriting();
  std::string error = file.commit(writer.getError()).c_str();
  return {error, file.getReason().c_str(), file.getPath().c_str()};
}

// The same for a path the caller named; the error text.
std::string writeSnapshot(const std::string& path, const std::string& text) {
  return writeSnapshotAs(path, text, SnapshotFile::Placement::kReplace).error;
}

// The library's fdatasync calls pass through here (the program's own
// definition comes before the C library's): each is counted, and noted when
// the watched final name was taken already.
int ourSyncs = 0;
std::string ourWatchedFinalName;
bool ourSyncedAfterTheFinalName = false;

}  // namespace

extern "C" int fdatasync(int fd) {
  static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  ourSyncs++;
  if (!ourWatchedFinalName.empty() && access(ourWatchedFinalName.c_str(), F_OK) == 0) {
    ourSyncedAfterTheFinalName = true;
  }
  return real(fd);
}

namespace {

// What a path a caller named can hold that is no file of theirs. Each plants
// it at target; false (with the reason printed) when this system does not
// let the test make it.
struct NotAFile {
  const char* name;
  const char* what;  // as the answer names it
  bool (*plant)(const std::string& target, const std::string& victim);
};

bool plantDevice(const std::string& t, const std::string&) {
  // The null device's numbers: a write through it would vanish unseen, which
  // is why only the node's survival is judged.
  if (mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
  std::cout << "SKIPPED, not judged: a device node cannot be made here (" << strerror(errno) << ")" << std::endl;
  return false;
}

bool plantSocket(const std::string& t, const std::string&) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (t.size() >= sizeof(address.sun_path)) {
    std::cout << "SKIPPED, not judged: the socket's path is too long for its address" << std::endl;
    return false;
  }
  memcpy(address.sun_path, t.c_str(), t.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) close(fd);  // the name stays
  return bound;
}

const NotAFile kNotAFile[] = {
    {"a character device", "a device", plantDevice},
    {"a FIFO", "a FIFO", [](const std::string& t, const std::string&) { return mkfifo(t.c_str(), 0640) == 0; }},
    {"a socket", "a socket", plantSocket},
    {"a directory", "a directory", [](const std::string& t, const std::string&) { return mkdir(t.c_str(), 0750) == 0; }},
    {"a symbolic link to a file", "a symbolic link",
     [](const std::string& t, const std::string& v) { return symlink(v.c_str(), t.c_str()) == 0; }},
    {"a dangling symbolic link", "a symbolic link",
     [](const std::string& t, const std::string& v) { return symlink((v + "-new").c_str(), t.c_str()) == 0; }},
};

}  // namespace

namespace {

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

// A regular file at the target is replaced by the snapshot, a new
// owner-only file; the file that stood there receives nothing.
TEST_F(SnapshotFileTest, ARegularFileIsReplacedNeverWrittenInto) {
  const std::string keep = myDir + "/planted-inode";  // a second name of the file that stood there
  struct Case {
    const char* name;
    bool needsRoot;
    void (*plant)(const std::string& target, const std::string& keep);
  } cases[] = {
      {"nothing", false, [](const std::string&, const std::string&) {}},
      {"an old snapshot of ours", false,
       [](const std::string& t, const std::string& k) {
         writeFile(t, "OLD SNAPSHOT", 0644);
         ASSERT_EQ(0, link(t.c_str(), k.c_str()));
       }},
      {"another user's file readable by everyone", true,
       [](const std::string& t, const std::string& k) {
         writeFile(t, "THEIRS", 0666);
         ASSERT_EQ(0, chown(t.c_str(), kOtherUser, kOtherUser));
         ASSERT_EQ(0, link(t.c_str(), k.c_str()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can hand a file to another user
    c.plant(myTarget, keep);
    std::string before = readFile(keep);
    EXPECT_EQ("", writeSnapshot(myTarget, "NEW SNAPSHOT"));
    struct stat st;
    ASSERT_EQ(0, lstat(myTarget.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ("NEW SNAPSHOT", readFile(myTarget));
    EXPECT_EQ(before, readFile(keep)) << "the file that stood there was written";
    std::set<std::string> expected = {"app-2026-12-13-1234-cpu.snapshot"};
    if (access(keep.c_str(), F_OK) == 0) expected.insert("planted-inode");
    EXPECT_EQ(expected, entries(myDir)) << "a temporary file was left behind";
    unlink(myTarget.c_str());
    unlink(keep.c_str());
  }
}

namespace {

// The library's renameat2 and rename calls (the moves that put a snapshot
// in place) pass through here; ourBeforeMove, when set, runs once before
// the next one: what it plants comes after every look of the library's.
std::function<void()> ourBeforeMove;

}  // namespace

namespace {

void runBeforeMove() {
  if (ourBeforeMove) {
    std::function<void()> plant = ourBeforeMove;
    ourBeforeMove = nullptr;
    plant();
  }
}

}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static auto* real =
      reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(dlsym(RTLD_NEXT, "renameat2"));
  runBeforeMove();
  return real(fromDir, from, toDir, to, flags);
}

extern "C" int rename(const char* from, const char* to) {
  static auto* real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  runBeforeMove();
  return real(from, to);
}

// A path the caller named that holds anything but a regular file is refused
// with a reason that names it, and the entry is left exactly as it was (the
// same node, type, mode and device numbers), whether it stood there before
// the snapshot was begun, came while it was written, or came between the
// last look and the move that puts the file in place (where it took the
// place of an earlier snapshot, or of nothing). Nothing is written through
// it, nothing waits on it, and no temporary file stays.
TEST_F(SnapshotFileTest, AnythingButAFileIsRefusedAndLeftAsItWas) {
  const std::string victim = myDir + "/victim";
  enum class When { kBefore, kWhileWriting, kAtTheMove, kAtTheMoveToAFreeName };
  const struct {
    When when;
    const char* name;
  } moments[] = {{When::kBefore, "there before"},
                 {When::kWhileWriting, "came while it was written"},
                 {When::kAtTheMove, "came over an old snapshot at the move"},
                 {When::kAtTheMoveToAFreeName, "came to a free name at the move"}};
  for (const NotAFile& entry : kNotAFile) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(std::string(entry.name) + ", " + moment.name);
      writeFile(victim, "precious", 0644);
      bool planted = false;
      std::function<void()> plant = [&] {
        unlink(myTarget.c_str());  // the old snapshot it takes the place of
        planted = entry.plant(myTarget, victim);
      };
      if (moment.when == When::kAtTheMove) writeFile(myTarget, "OLD SNAPSHOT", 0600);
      if (moment.when == When::kBefore) plant();
      if (moment.when == When::kAtTheMove || moment.when == When::kAtTheMoveToAFreeName) ourBeforeMove = plant;
      // A FIFO opened for writing would block until a reader comes: bound the
      // write, and open a reader to free it if the bound passes.
      auto done = std::async(std::launch::async, [&] {
        return writeSnapshotAs(myTarget, "NEW SNAPSHOT", SnapshotFile::Placement::kReplace,
                               moment.when == When::kWhileWriting ? plant : nullptr);
      });
      if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        int reader = open(myTarget.c_str(), O_RDONLY | O_NONBLOCK);
        done.wait();
        close(reader);
        FAIL() << "the write blocked on what stands at the target";
      }
      Written written = done.get();
      ourBeforeMove = nullptr;
      if (!planted) {
        (void)std::system(("rm -rf '" + myDir + "'/*").c_str());
        if (moment.when == When::kBefore) break;  // said why once
        continue;
      }
      struct stat before;
      ASSERT_EQ(0, lstat(myTarget.c_str(), &before));
      EXPECT_EQ(SnapshotFile::kCannotOpen, written.error);
      EXPECT_EQ(myTarget + " is " + entry.what + ", not a file", written.reason);
      // Planted once, so what stands there now is what was planted: judged
      // against a fresh plant of the same kind in a name beside it.
      const std::string twin = myDir + "/twin";
      ASSERT_TRUE(entry.plant(twin, victim));
      struct stat expected;
      ASSERT_EQ(0, lstat(twin.c_str(), &expected));
      EXPECT_EQ(expected.st_mode, before.st_mode) << "type and mode";
      EXPECT_EQ(expected.st_rdev, before.st_rdev) << "device numbers";
      EXPECT_EQ(geteuid(), before.st_uid);
      if (S_ISDIR(before.st_mode)) {
        EXPECT_TRUE(entries(myTarget).empty());
      }
      if (S_ISLNK(before.st_mode)) {
        char link[4096] = {0};
        ASSERT_GT(readlink(myTarget.c_str(), link, sizeof link - 1), 0);
        char twinLink[4096] = {0};
        ASSERT_GT(readlink(twin.c_str(), twinLink, sizeof twinLink - 1), 0);
        EXPECT_STREQ(twinLink, link);
      }
      EXPECT_EQ("precious", readFile(victim));
      EXPECT_EQ(access((victim + "-new").c_str(), F_OK), -1);
      EXPECT_EQ(std::set<std::string>({"victim", "twin", "app-2026-12-13-1234-cpu.snapshot"}), entries(myDir))
          << "a temporary file was left behind, or the entry moved";
      (void)std::system(("rm -rf '" + myDir + "'/*").c_str());
    }
  }
}

// Refused targets answer with the one text and the system's reason, touch
// nothing and leave no temporary file, in either placement.
TEST_F(SnapshotFileTest, TargetsThatCannotTakeASnapshotAreRefused) {
  ASSERT_EQ(0, mkdir((myDir + "/a-directory").c_str(), 0700));
  writeFile(myDir + "/a-file", "FILE", 0600);
  struct Case {
    std::string path;
    SnapshotFile::Placement placement;
    std::string reason;
  } cases[] = {
      {myDir + "/a-directory", SnapshotFile::Placement::kReplace, myDir + "/a-directory is a directory, not a file"},
      {myDir + "/missing/x.snapshot", SnapshotFile::Placement::kReplace, "No such file or directory"},
      {myDir + "/missing/x.snapshot", SnapshotFile::Placement::kNewName, "No such file or directory"},
      {myDir + "/a-file/x.snapshot", SnapshotFile::Placement::kReplace, "Not a directory"},
      {myDir + "/a-file/x.snapshot", SnapshotFile::Placement::kNewName, "Not a directory"},
      {myDir + "/" + std::string(256, 'n') + ".snapshot", SnapshotFile::Placement::kNewName, "Filename too long"},
      {"", SnapshotFile::Placement::kReplace, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Written written = writeSnapshotAs(c.path, "NEW", c.placement);
    EXPECT_EQ(SnapshotFile::kCannotOpen, written.error);
    EXPECT_EQ(c.reason, written.reason);
  }
  EXPECT_EQ(std::set<std::string>({"a-directory", "a-file"}), entries(myDir));
  EXPECT_TRUE(entries(myDir + "/a-directory").empty());
  EXPECT_EQ("FILE", readFile(myDir + "/a-file"));
}

// A name the agent chose never replaces what stands there, be it a snapshot
// of another process that had the same name in the same second, a link, a
// FIFO, a device, a socket or a directory, whether it stood there before the
// snapshot was begun or came while it was written: the snapshot takes the
// next free numbered name, and what stood there is left exactly as it was.
TEST_F(SnapshotFileTest, AChosenNameNeverReplacesAnything) {
  const std::string victim = myDir + "/victim";
  writeFile(victim, "precious", 0644);
  const std::string numbered1 = myDir + "/app-2026-12-13-1234-cpu-1.snapshot";
  const std::string numbered2 = myDir + "/app-2026-12-13-1234-cpu-2.snapshot";
  std::vector<NotAFile> cases = {{"another process's snapshot", "a file", [](const std::string& t, const std::string&) {
                                     writeFile(t, "OTHER", 0600);
                                     return true;
                                   }}};
  cases.insert(cases.end(), std::begin(kNotAFile), std::end(kNotAFile));
  for (const NotAFile& c : cases) {
    for (bool whileWriting : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (whileWriting ? ", planted while the first was written" : ", planted before"));
      bool planted = false;
      std::function<void()> plantNow = [&] { planted = c.plant(myTarget, victim); };
      if (!whileWriting) plantNow();
      Written first =
          writeSnapshotAs(myTarget, "FIRST", SnapshotFile::Placement::kNewName, whileWriting ? plantNow : nullptr);
      if (!planted) {
        (void)std::system(("rm -rf '" + myTarget + "' '" + numbered1 + "'").c_str());
        break;  // said why
      }
      struct stat before;
      ASSERT_EQ(0, lstat(myTarget.c_str(), &before));
      Written second = writeSnapshotAs(myTarget, "SECOND", SnapshotFile::Placement::kNewName);
      EXPECT_EQ("", first.error);
      EXPECT_EQ("", second.error);
      EXPECT_EQ(numbered1, first.path);
      EXPECT_EQ(numbered2, second.path);
      EXPECT_EQ("FIRST", readFile(numbered1));
      EXPECT_EQ("SECOND", readFile(numbered2));
      struct stat st;
      ASSERT_EQ(0, lstat(numbered1.c_str(), &st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(0600u, st.st_mode & 07777);
      EXPECT_EQ(1u, st.st_nlink) << "the temporary name was left as a second name";
      struct stat after;
      ASSERT_EQ(0, lstat(myTarget.c_str(), &after));
      EXPECT_EQ(before.st_ino, after.st_ino);
      EXPECT_EQ(before.st_mode, after.st_mode);
      if (S_ISREG(after.st_mode)) {
        EXPECT_EQ("OTHER", readFile(myTarget));
      }
      EXPECT_EQ("precious", readFile(victim));
      EXPECT_EQ(access((victim + "-new").c_str(), F_OK), -1);
      EXPECT_EQ(std::set<std::string>({"victim", "app-2026-12-13-1234-cpu.snapshot",
                                       "app-2026-12-13-1234-cpu-1.snapshot", "app-2026-12-13-1234-cpu-2.snapshot"}),
                entries(myDir));
      (void)std::system(("rm -rf '" + myTarget + "' '" + numbered1 + "' '" + numbered2 + "'").c_str());
    }
  }
  // A free name is taken as it stands.
  Written free = writeSnapshotAs(myTarget, "FREE", SnapshotFile::Placement::kNewName);
  EXPECT_EQ(myTarget, free.path);
  EXPECT_EQ("FREE", readFile(myTarget));
}

// A process killed while it writes (the out-of-memory killer during a memory
// snapshot) leaves no file under the final name, only its temporary file,
// whose name says it is incomplete; a path the caller named keeps what it
// held.
TEST_F(SnapshotFileTest, AKilledWriteLeavesOnlyAnIncompleteTemporary) {
  for (SnapshotFile::Placement placement : {SnapshotFile::Placement::kReplace, SnapshotFile::Placement::kNewName}) {
    const bool chosen = placement == SnapshotFile::Placement::kNewName;
    SCOPED_TRACE(chosen ? "chosen" : "named by the caller");
    if (!chosen) writeFile(myTarget, "OLD SNAPSHOT", 0600);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SnapshotFile file;
      if (!file.create(myTarget.c_str(), placement)) _exit(2);
      SnapshotWriter writer(file.getFileDescriptor());
      writer.writeBytes("PART", 4);
      writer.flush();
      kill(getpid(), SIGKILL);
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::set<std::string> names = entries(myDir);
    if (chosen) {
      EXPECT_EQ(0u, names.count("app-2026-12-13-1234-cpu.snapshot")) << "a final name without a whole snapshot";
    } else {
      EXPECT_EQ("OLD SNAPSHOT", readFile(myTarget));
      names.erase("app-2026-12-13-1234-cpu.snapshot");
    }
    ASSERT_EQ(1u, names.size());
    const std::string left = *names.begin();
    const std::string prefix = "app-2026-12-13-1234-cpu.snapshot.", suffix = ".incomplete";
    EXPECT_EQ(prefix.size() + 6 + suffix.size(), left.size()) << left;
    EXPECT_EQ(0u, left.find(prefix)) << left;
    EXPECT_EQ(left.size() - suffix.size(), left.rfind(suffix)) << left;
    EXPECT_EQ("PART", readFile(myDir + "/" + left));
    (void)std::system(("rm -f '" + myDir + "'/*").c_str());
  }
}

// A later snapshot in the same directory removes the temporary files of
// killed writers, and nothing else: not a live writer's (it holds its lock),
// not a file another program keeps under a POSIX record lock, not a file
// changed lately, not another program's file that merely ends in
// ".incomplete", not a link.
TEST_F(SnapshotFileTest, ALaterSnapshotRemovesOnlyTheFilesOfKilledWriters) {
  enum class Held { kNothing, kFlock, kRecordLockOfAnotherProcess };
  struct Case {
    const char* name;
    bool old;
    Held held;
    bool removed;
  } cases[] = {
      {"app-1-cpu.snapshot.Ab3xYz.incomplete", true, Held::kNothing, true},
      {"cvp-snapshot.Q1w2E3.incomplete", true, Held::kNothing, true},
      {"app-2-cpu.snapshot.Cd4eFg.incomplete", true, Held::kFlock, false},  // its writer runs
      {"app-6-cpu.snapshot.Gh9iJk.incomplete", true, Held::kRecordLockOfAnotherProcess, false},
      {"app-3-cpu.snapshot.Hi5jKl.incomplete", false, Held::kNothing, false},  // changed lately
      {"movie.mkv.incomplete", true, Held::kNothing, false},
      {"notes.txt.Mn6oPq.incomplete", true, Held::kNothing, false},
      {"app-4-cpu.snapshot.R-7sTu.incomplete", true, Held::kNothing, false},
  };
  std::vector<int> held;
  std::vector<pid_t> lockers;
  std::vector<int> lockerPipes;
  for (const Case& c : cases) {
    const std::string path = myDir + "/" + c.name;
    writeFile(path, "PART", 0600);
    if (c.old) {
      struct timeval past[2];
      gettimeofday(&past[0], nullptr);
      past[0].tv_sec -= 11 * 60;
      past[1] = past[0];
      ASSERT_EQ(0, utimes(path.c_str(), past));
    }
    if (c.held == Held::kFlock) {
      int fd = open(path.c_str(), O_RDONLY);  // another open file: its lock stands against ours
      ASSERT_GE(fd, 0);
      ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
      held.push_back(fd);
    } else if (c.held == Held::kRecordLockOfAnotherProcess) {
      // Another program's lock on a part of the file, held until the pipe
      // closes; the child says when it holds it.
      int ready[2], release[2];
      ASSERT_EQ(0, pipe(ready));
      ASSERT_EQ(0, pipe(release));
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(ready[0]);
        close(release[1]);
        int fd = open(path.c_str(), O_RDWR);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 1;
        lock.l_len = 2;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(2);
        char byte = 'L';
        if (write(ready[1], &byte, 1) != 1) _exit(3);
        (void)read(release[0], &byte, 1);
        _exit(0);
      }
      close(ready[1]);
      close(release[0]);
      char byte = 0;
      ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the child took no lock";
      close(ready[0]);
      lockers.push_back(child);
      lockerPipes.push_back(release[1]);
    }
  }
  const std::string victim = myDir + "/victim";
  writeFile(victim, "precious", 0600);
  const std::string link = myDir + "/app-5-cpu.snapshot.Vw8xYz.incomplete";
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));

  EXPECT_EQ("", writeSnapshot(myTarget, "WHOLE"));
  std::set<std::string> names = entries(myDir);
  for (const Case& c : cases) {
    EXPECT_EQ(c.removed ? 0u : 1u, names.count(c.name)) << c.name;
  }
  EXPECT_EQ(1u, names.count("app-5-cpu.snapshot.Vw8xYz.incomplete"));
  EXPECT_EQ("precious", readFile(victim));
  EXPECT_EQ("WHOLE", readFile(myTarget));
  for (int fd : held) close(fd);
  for (int fd : lockerPipes) close(fd);
  for (pid_t child : lockers) {
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// A FIFO under a temporary snapshot name, with a writer waiting in open()
// for a reader, is never opened by the scan for killed writers' files: the
// writer keeps waiting (opening the FIFO would release it, and it would die
// of SIGPIPE once the scan closed its end).
TEST_F(SnapshotFileTest, TheScanForKilledWritersNeverOpensAFifo) {
  const std::string fifo = myDir + "/app-7-cpu.snapshot.Xy1zAb.incomplete";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  struct timeval past[2];
  gettimeofday(&past[0], nullptr);
  past[0].tv_sec -= 11 * 60;
  past[1] = past[0];
  ASSERT_EQ(0, utimes(fifo.c_str(), past));
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
    if (fd < 0) _exit(2);
    const char text[] = "hello";
    _exit(write(fd, text, sizeof text) == (ssize_t)sizeof text ? 0 : 3);
  }
  // Until the writer sleeps (in open(), as nothing else in it can wait).
  const std::string statPath = "/proc/" + std::to_string(writer) + "/stat";
  for (int i = 0; i < 2000; i++) {
    const std::string stat = readFile(statPath);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') break;
    usleep(1000);
  }
  usleep(50 * 1000);

  EXPECT_EQ("", writeSnapshot(myTarget, "WHOLE"));
  usleep(200 * 1000);  // a released writer has ended by now (it dies of SIGPIPE at its write)
  int status = 0;
  const pid_t ended = waitpid(writer, &status, WNOHANG);
  EXPECT_EQ(0, ended) << "the writer was released; status " << status;
  struct stat st;
  ASSERT_EQ(0, lstat(fifo.c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  if (ended == 0) {
    kill(writer, SIGKILL);
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
  }
}

// A final name always holds a whole snapshot, after a crash of the machine
// too: the data is on the disk before the name is taken.
TEST_F(SnapshotFileTest, TheDataIsOnTheDiskBeforeTheFinalName) {
  for (SnapshotFile::Placement placement : {SnapshotFile::Placement::kReplace, SnapshotFile::Placement::kNewName}) {
    SCOPED_TRACE(placement == SnapshotFile::Placement::kNewName ? "chosen" : "named by the caller");
    ourSyncs = 0;
    ourSyncedAfterTheFinalName = false;
    ourWatchedFinalName = myTarget;
    Written written = writeSnapshotAs(myTarget, "WHOLE", placement);
    ourWatchedFinalName.clear();
    EXPECT_EQ("", written.error);
    EXPECT_EQ(1, ourSyncs);
    EXPECT_FALSE(ourSyncedAfterTheFinalName);
    EXPECT_EQ("WHOLE", readFile(myTarget));
    (void)std::system(("rm -f '" + myDir + "'/*").c_str());
  }
}

// The numbers go before the extension of the file name, never into a
// directory's name.
TEST(SnapshotFileNames, NumbersGoBeforeTheExtension) {
  struct Case {
    const char* path;
    const char* numbered;
  } cases[] = {
      {"/s/app-cpu.snapshot", "/s/app-cpu-3.snapshot"},
      {"/s.d/app", "/s.d/app-3"},
      {"/s/.snapshot", "/s/.snapshot-3"},
      {"app.tar.snapshot", "app.tar-3.snapshot"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.numbered, SnapshotFile::numberedName(KString(c.path), 3).c_str());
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
// would) reports the English text, removes the temporary file and leaves the previous snapshot at the target as
// it was.
TEST_F(SnapshotFileTest, AFailedWriteLeavesNoTruncatedFile) {
  writeFile(myTarget, "OLD SNAPSHOT", 0600);
  for (SnapshotFile::Placement placement : {SnapshotFile::Placement::kReplace, SnapshotFile::Placement::kNewName}) {
    SCOPED_TRACE(placement == SnapshotFile::Placement::kReplace ? "named by the caller" : "chosen");
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
      struct rlimit limit = {64 * 1024, 64 * 1024};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      std::string error = writeSnapshotAs(myTarget, std::string(1 << 20, 'x'), placement).error;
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
}

// A name too long to take the temporary suffix still gets its snapshot.
TEST_F(SnapshotFileTest, ALongFileNameStillGetsItsSnapshot) {
  const std::string target = myDir + "/" + std::string(250, 'n');
  EXPECT_EQ("", writeSnapshot(target, "NEW"));
  EXPECT_EQ("NEW", readFile(target));
  EXPECT_EQ(1u, entries(myDir).size());
}
