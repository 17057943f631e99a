// The marker area and its inter-process lock, on segments of the test's own
// (created exclusively under fresh keys and removed afterwards), with real
// processes: forked children that publish, sleep holding nothing, or die.
// The host's own area is never touched: this program links its own
// hostMarkerPlaces() (below), which createMarker() then uses.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MarkerArea.h"
#include "foundation/MarkerPlatform.h"
#include "tests/foundation/ChildProcess.h"

namespace {

MarkerPlace ourTestKeys = {0, 0, nullptr, nullptr};

}  // namespace

// Replaces the library's weak definition in this program.
MarkerPlaces hostMarkerPlaces() {
  MarkerPlaces places = {};
  places.count = 1;
  places.places[0] = ourTestKeys;
  return places;
}

namespace {

// A pair of segments under keys nobody else uses, attached here the way a
// foreign process would see them, removed at the end.
class TestSegments {
 public:
  TestSegments() {
    for (int attempt = 0; attempt < 1000 && myAreaId < 0; attempt++) {
      const int base = 0x5D000000 | ((getpid() & 0x7FFFF) << 4) | ((ourNext++ & 0x7) << 1);
      const int areaId = shmget(base, kMarkerAreaSize, IPC_CREAT | IPC_EXCL | 0600);
      if (areaId < 0) continue;
      const int mutexId = shmget(base + 1, sizeof(int32_t), IPC_CREAT | IPC_EXCL | 0600);
      if (mutexId < 0) {
        shmctl(areaId, IPC_RMID, nullptr);
        continue;
      }
      myAreaId = areaId;
      myMutexId = mutexId;
      myKeys = MarkerPlace{base, base + 1, nullptr, nullptr};
    }
    if (myAreaId < 0) {
      ADD_FAILURE() << "no free System V key for the test";
      return;
    }
    records = static_cast<MarkerRecord*>(shmat(myAreaId, nullptr, 0));
    word = static_cast<int32_t*>(shmat(myMutexId, nullptr, 0));
  }
  ~TestSegments() {
    if (myAreaId < 0) return;
    shmdt(records);
    shmdt(word);
    shmctl(myAreaId, IPC_RMID, nullptr);
    shmctl(myMutexId, IPC_RMID, nullptr);
  }
  const MarkerPlace& keys() const { return myKeys; }

  MarkerRecord* records = nullptr;
  int32_t* word = nullptr;

 private:
  static int ourNext;
  int myAreaId = -1;
  int myMutexId = -1;
  MarkerPlace myKeys = {0, 0, nullptr, nullptr};
};
int TestSegments::ourNext = 0;

int homeSlot(int pid) {
  return static_cast<int>((static_cast<uint32_t>(pid) * 0x278DDE6Du & 0x7FFFFFFFu) % kMarkerRecordCount);
}

// A process that lives until it is killed.
class SleepingProcess {
 public:
  SleepingProcess() {
    myPid = fork();
    if (myPid == 0) {
      for (;;) pause();
    }
  }
  ~SleepingProcess() {
    kill(myPid, SIGKILL);
    waitpid(myPid, nullptr, 0);
  }
  int pid() const { return myPid; }

 private:
  int myPid;
};

// The pid of a process that has ended and been reaped.
int deadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<MarkerEntry> listAll(MarkerArea& area, int mask, MarkerStatus* status = nullptr) {
  KSet<int> seen(11);
  KVector<MarkerEntry> out(4);
  const MarkerStatus s = area.collect(mask, &seen, &out);
  if (status != nullptr) *status = s;
  std::vector<MarkerEntry> result;
  for (int i = 0; i < out.size(); i++) result.push_back(out.get(i));
  return result;
}

int slotOf(const TestSegments& segments, int pid) {
  for (int i = 0; i < kMarkerRecordCount; i++) {
    if (segments.records[i].pid == pid) return i;
  }
  return -1;
}

void forgeRecord(MarkerRecord* record, int pid, int port, int kind, const char* name, size_t nameBytes) {
  record->pid = pid;
  record->port = port;
  record->kind = kind;
  std::memset(record->sessionName, 0, sizeof record->sessionName);
  std::memcpy(record->sessionName, name, nameBytes);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(MarkerArea, PublishesListsAndUpdatesOneRecordPerProcess) {
  TestSegments segments;
  MarkerArea area(segments.keys());
  ASSERT_TRUE(area.isAttached());
  const int pid = getpid();
  ASSERT_EQ(MarkerStatus::DONE, area.publish(pid, 7001, 0x1, "first"));
  ASSERT_EQ(MarkerStatus::DONE, area.publish(pid, 7002, 0x4, "second"));

  EXPECT_EQ(homeSlot(pid), slotOf(segments, pid)) << "a new record starts at the pid's home slot";
  const MarkerRecord& raw = segments.records[homeSlot(pid)];
  EXPECT_EQ(7002, raw.port);
  EXPECT_EQ(0x4, raw.kind) << "the second kind replaces the first";
  EXPECT_STREQ("second", raw.sessionName);

  std::vector<MarkerEntry> entries = listAll(area, 0x4);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(pid, entries[0].pid);
  EXPECT_EQ(7002, entries[0].port);
  EXPECT_TRUE(listAll(area, 0x1).empty()) << "mask selects by kind";
  MarkerStatus status;
  EXPECT_TRUE(listAll(area, 0, &status).empty());
  EXPECT_EQ(MarkerStatus::DONE, status) << "mask 0 is an empty list, not a failure";

  KString name("x");
  EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(pid, &name));
  EXPECT_STREQ("second", name.c_str());
  EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(deadPid(), &name));
  EXPECT_STREQ("", name.c_str());
}

TEST(MarkerArea, SessionNamesAreCutTo47BytesAndDecoded) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const std::string a46(46, 'a');
  const std::string b100(100, 'b');
  // 43 ASCII bytes and a 3-byte character (U+20AC) across the cut at 44.
  const std::string euro = std::string(43, 'c') + "\xE2\x82\xAC" + "tail";
  const Case cases[] = {
      {a46, a46},
      {std::string(47, 'a'), std::string(44, 'a') + "..."},
      {b100, std::string(44, 'b') + "..."},
      {euro, std::string(43, 'c') + "..."},
      {"CVPQUOTED4142", "AB"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stored, markerSessionName(c.given.c_str()).c_str()) << c.given;
  }

  TestSegments segments;
  MarkerAreaSet areas(&segments.keys(), 1);
  EXPECT_STREQ("", areas.publish(1, 1, b100.c_str()).c_str());
  const MarkerRecord& raw = segments.records[slotOf(segments, getpid())];
  EXPECT_EQ(std::string(44, 'b') + "...", raw.sessionName);
  EXPECT_EQ(0, raw.sessionName[47]);
  EXPECT_EQ((std::string(44, 'b') + "...").c_str(), std::string(areas.findSessionName(getpid()).c_str()));
}

TEST(MarkerArea, PidsWithTheSameHomeSlotGetNeighbouringRecords) {
  TestSegments segments;
  MarkerArea area(segments.keys());
  const int own = getpid();
  int other = 0;
  for (int candidate = 2; candidate < MarkerPlatform::kMaxProcessId && other == 0; candidate++) {
    if (candidate != own && homeSlot(candidate) == homeSlot(own)) other = candidate;
  }
  ASSERT_NE(0, other);
  ASSERT_EQ(MarkerStatus::DONE, area.publish(own, 1, 1, "own"));
  ASSERT_EQ(MarkerStatus::DONE, area.publish(other, 2, 1, "other"));
  EXPECT_EQ((homeSlot(own) + 1) % kMarkerRecordCount, slotOf(segments, other));
}

TEST(MarkerArea, RecordsOfEndedProcessesAreFreedByTheNextWalk) {
  TestSegments segments;
  MarkerArea area(segments.keys());
  const int gone = deadPid();
  SleepingProcess alive;
  forgeRecord(&segments.records[10], gone, 1, 1, "gone", 4);
  forgeRecord(&segments.records[11], alive.pid(), 2, 1, "alive", 5);

  std::vector<MarkerEntry> entries = listAll(area, 1);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(alive.pid(), entries[0].pid);
  const MarkerRecord& freed = segments.records[10];
  EXPECT_EQ(0, freed.pid);
  EXPECT_EQ(0, freed.port);
  EXPECT_EQ(0, freed.kind);
  EXPECT_EQ(0, freed.sessionName[0]);
}

// Each child attaches on its own and publishes many times; the lock must keep
// their claims apart, so every child ends with exactly one record.
TEST(MarkerArea, ConcurrentProcessesEachGetOneRecord) {
  TestSegments segments;
  const int kChildren = 8;
  // Every child stays alive until all have published, so that no record is
  // freed as dead before the check.
  int release[2];
  ASSERT_EQ(0, pipe(release));
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; c++) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(release[1]);
      MarkerArea area(segments.keys());
      int failures = 0;
      for (int round = 0; round < 50; round++) {
        const std::string name = "child-" + std::to_string(c) + "-" + std::to_string(round);
        if (area.publish(getpid(), 1000 + round, 1 << (round % 3), name.c_str()) != MarkerStatus::DONE) failures++;
      }
      char byte;
      ssize_t ignored = read(release[0], &byte, 1);  // until the parent closes
      (void)ignored;
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(release[0]);
  // Wait until every child's last round is in.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int done = 0;
    for (pid_t child : children) {
      const int slot = slotOf(segments, child);
      if (slot >= 0 && segments.records[slot].port == 1049) done++;
    }
    if (done == kChildren || secondsSince(start) > 120) break;
    usleep(10000);
  }
  for (pid_t child : children) {
    int count = 0;
    for (int i = 0; i < kMarkerRecordCount; i++) count += segments.records[i].pid == child ? 1 : 0;
    EXPECT_EQ(1, count) << "records of child " << child;
    const int slot = slotOf(segments, child);
    if (slot >= 0) {
      EXPECT_EQ(1049, segments.records[slot].port);
      EXPECT_EQ(1 << (49 % 3), segments.records[slot].kind);
    }
  }
  EXPECT_EQ(0, *segments.word) << "the lock is free again";
  close(release[1]);
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child's publish failed";
  }
  MarkerArea area(segments.keys());
  EXPECT_TRUE(listAll(area, -1).empty()) << "the ended children's records are freed";
}

// A lock word whose owner is alive but never lets go (a sleeping process, or
// pid 1 standing for an unrelated program that got a dead owner's pid): every
// operation gives up after its wait limit and reports the area busy.
TEST(MarkerAreaHostile, LockHeldByALiveProcessEndsEveryOperationInBoundedTime) {
  TestSegments segments;
  SleepingProcess holder;
  const int owners[] = {holder.pid(), 1};
  const int kLimitMs = 300;
  for (int owner : owners) {
    *segments.word = owner;
    MarkerArea area(segments.keys(), kLimitMs);
    forgeRecord(&segments.records[5], getpid(), 1, 1, "mine", 4);
    KString name("");
    struct Operation {
      const char* what;
      std::function<MarkerStatus()> run;
    };
    const Operation operations[] = {
        {"publish", [&] { return area.publish(getpid(), 1, 1, "x"); }},
        {"collect", [&] {
           MarkerStatus s;
           listAll(area, -1, &s);
           return s;
         }},
        {"findSessionName", [&] { return area.findSessionName(getpid(), &name); }},
        {"removeDeadMarkers", [&] { return area.removeDeadMarkers(); }},
    };
    for (const Operation& op : operations) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(MarkerStatus::BUSY, op.run()) << op.what << ", owner " << owner;
      const double seconds = secondsSince(start);
      EXPECT_GE(seconds, kLimitMs / 1000.0 * 0.9) << op.what << " gave up before its limit";
      EXPECT_LT(seconds, 30.0) << op.what << " did not give up";
      EXPECT_EQ(owner, *segments.word) << "a live owner keeps its lock";
      EXPECT_NE(std::string::npos, std::string(area.busyText().c_str()).find(std::to_string(owner)));
    }
    EXPECT_STREQ("", name.c_str());
    MarkerAreaSet areas(&segments.keys(), 1, kLimitMs);
    KVector<MarkerEntry> out(4);
    EXPECT_FALSE(areas.listMarked(-1, &out)) << "no area could be read";
    EXPECT_EQ(0, out.size());
    EXPECT_NE(nullptr, std::strstr(areas.publish(1, 1, "x").c_str(), "lock stayed with process"));
  }
}

// Threads of one process queue for the lock word among themselves: each
// call's wait is bounded from the call, not from the end of the waits of the
// threads ahead of it (those used to add up: 8 threads, 8 limits for the last).
TEST(MarkerAreaHostile, ConcurrentWaitsForABusyLockEachEndWithinTheLimit) {
  TestSegments segments;
  SleepingProcess holder;
  *segments.word = holder.pid();
  const int kLimitMs = 400;
  const int kThreads = 8;
  MarkerArea area(segments.keys(), kLimitMs);
  std::vector<double> seconds(kThreads, 0);
  std::vector<MarkerStatus> results(kThreads, MarkerStatus::DONE);
  std::atomic<int> ready(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      results[t] = area.publish(getpid(), t, 1, "waiting");
      seconds[t] = secondsSince(start);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(MarkerStatus::BUSY, results[t]) << "thread " << t;
    // One limit each, with room for a loaded machine's scheduling; queued
    // waits would take up to kThreads limits.
    EXPECT_LT(seconds[t], 3 * kLimitMs / 1000.0) << "thread " << t;
  }
  EXPECT_EQ(holder.pid(), *segments.word);
  EXPECT_NE(std::string::npos, std::string(area.busyText().c_str()).find(std::to_string(holder.pid())));
}

// An owner that is gone, a value that names no process, or this process's
// own pid while no thread of it holds the lock: the lock is taken at once.
TEST(MarkerAreaHostile, StaleLockWordsAreTakenOver) {
  TestSegments segments;
  const int stale[] = {deadPid(), -5, MarkerPlatform::kMaxProcessId + 1, static_cast<int>(getpid())};
  for (int owner : stale) {
    *segments.word = owner;
    MarkerArea area(segments.keys(), 60000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MarkerStatus::DONE, area.publish(getpid(), 5, 1, "taken")) << "owner " << owner;
    EXPECT_LT(secondsSince(start), 30.0);
    EXPECT_EQ(0, *segments.word) << "released after the operation, owner " << owner;
  }
}

// Whatever the area holds, the walk ends and hands out only valid records.
TEST(MarkerAreaHostile, DamagedRecordsAreSkippedAndNeverHandedOut) {
  TestSegments segments;
  SleepingProcess alive;
  const int live = alive.pid();
  char noNul[48];
  std::memset(noNul, 'N', sizeof noNul);
  const char badUtf8[] = "\xC3\x28\xFF\xFE\xED\xA0\x80\xF0\x28\x8C\x28";
  forgeRecord(&segments.records[100], live, 1, 1, noNul, sizeof noNul);            // no NUL
  forgeRecord(&segments.records[101], live, -1, 1, "port", 4);                     // port below range
  forgeRecord(&segments.records[102], live, 70000, 1, "port", 4);                  // port above range
  forgeRecord(&segments.records[103], -7, 1, 1, "pid", 3);                          // pid below range
  forgeRecord(&segments.records[104], MarkerPlatform::kMaxProcessId + 9, 1, 1, "pid", 3);
  forgeRecord(&segments.records[105], live, 4242, 1, badUtf8, sizeof badUtf8 - 1);  // valid, odd bytes
  MarkerArea area(segments.keys());

  std::vector<MarkerEntry> entries = listAll(area, -1);
  ASSERT_EQ(1u, entries.size()) << "only the record with the odd name is whole";
  EXPECT_EQ(live, entries[0].pid);
  EXPECT_EQ(4242, entries[0].port);
  EXPECT_EQ(0, segments.records[103].pid) << "a pid that cannot exist is freed";
  EXPECT_EQ(0, segments.records[104].pid);
  EXPECT_EQ(live, segments.records[100].pid) << "a live owner's damaged record stays, unused";

  KString name("");
  EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(live, &name));
  EXPECT_EQ(std::string(badUtf8), name.c_str()) << "the damaged records before it are skipped";
  const int badPids[] = {0, -1, MarkerPlatform::kMaxProcessId + 9};
  for (int pid : badPids) {
    EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(pid, &name));
    EXPECT_STREQ("", name.c_str()) << pid;
  }

  // Random bytes over the whole area.
  std::mt19937 random(12345);
  uint32_t* words = reinterpret_cast<uint32_t*>(segments.records);
  for (size_t i = 0; i < kMarkerAreaSize / 4; i++) words[i] = random();
  for (int i = 0; i < kMarkerRecordCount; i += 97) segments.records[i].pid = live;  // some survive the walk
  const auto start = std::chrono::steady_clock::now();
  entries = listAll(area, -1);
  EXPECT_LT(secondsSince(start), 30.0);
  for (const MarkerEntry& e : entries) {
    EXPECT_EQ(live, e.pid);
    EXPECT_GE(e.port, 0);
    EXPECT_LE(e.port, 65535);
    EXPECT_NE(nullptr, std::memchr(e.sessionName, 0, sizeof e.sessionName));
  }
  EXPECT_EQ(MarkerStatus::DONE, area.publish(getpid(), 9, 1, "after garbage"));
  EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(getpid(), &name));
  EXPECT_STREQ("after garbage", name.c_str());
}

// Every record taken by a live process: publishing fails as FULL, and the
// process-wide createMarker logs why and returns (it used to end the
// process).
TEST(MarkerAreaHostile, AFullAreaIsLoggedNotFatal) {
  TestSegments segments;
  SleepingProcess alive;
  for (int i = 0; i < kMarkerRecordCount; i++) {
    forgeRecord(&segments.records[i], alive.pid(), 1, 1, "forged", 6);
  }
  MarkerArea area(segments.keys());
  EXPECT_EQ(MarkerStatus::FULL, area.publish(getpid(), 1, 1, "mine"));
  EXPECT_EQ(0, *segments.word);

  ourTestKeys = segments.keys();
  const ChildResult child = runInChild([] {
    createMarker(1, 1, "session");
    std::fprintf(stderr, "went on\n");
  });
  EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.stderrText;
  EXPECT_NE(std::string::npos, child.stderrText.find("went on"));
  EXPECT_NE(std::string::npos, (child.logText + child.stderrText).find("No free marker slots available"))
      << child.logText << child.stderrText;
}

// A plug-in mark adds its bit to whatever the record holds, and claims a
// bare record when there is none; a later publish sets the kind anew.
TEST(MarkerArea, PluginMarkAddsItsBitUntilTheNextPublish) {
  struct Case {
    bool markFirst;
    int kind;
  };
  const Case cases[] = {{true, 0x4}, {false, 0x4 | kMarkerKindPlugin}};
  for (const Case& c : cases) {
    TestSegments segments;
    MarkerAreaSet areas(&segments.keys(), 1);
    if (c.markFirst) {
      EXPECT_STREQ("", areas.addKind(kMarkerKindPlugin).c_str());
      const MarkerRecord& bare = segments.records[slotOf(segments, getpid())];
      EXPECT_EQ(kMarkerKindPlugin, bare.kind);
      EXPECT_EQ(0, bare.port);
      EXPECT_STREQ("", bare.sessionName);
    }
    EXPECT_STREQ("", areas.publish(7, 0x4, "s").c_str());
    if (!c.markFirst) {
      EXPECT_STREQ("", areas.addKind(kMarkerKindPlugin).c_str());
    }
    const MarkerRecord& record = segments.records[slotOf(segments, getpid())];
    EXPECT_EQ(c.kind, record.kind) << "mark first: " << c.markFirst;
    EXPECT_EQ(7, record.port);
    EXPECT_STREQ("s", record.sessionName);
  }
}

TEST(MarkerArea, CreateMarkerPublishesTheCallingProcess) {
  TestSegments segments;
  ourTestKeys = segments.keys();
  createMarker(8123, 1, "CVPQUOTED6D79417070");
  const int slot = slotOf(segments, getpid());
  ASSERT_GE(slot, 0);
  EXPECT_EQ(8123, segments.records[slot].port);
  EXPECT_EQ(1, segments.records[slot].kind);
  EXPECT_STREQ("myApp", segments.records[slot].sessionName);
}

TEST(MarkerArea, ThreadsThatAttachAtOnceShareOneAttachment) {
  TestSegments segments;
  ourTestKeys = segments.keys();
  const int kThreads = 8;
  std::vector<MarkerAreaSet*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&seen, t] { seen[t] = &attachMarkerArea(); });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 1; t < kThreads; t++) EXPECT_EQ(seen[0], seen[t]);
  shmid_ds info;
  ASSERT_EQ(0, shmctl(shmget(segments.keys().areaKey, 0, 0), IPC_STAT, &info));
  EXPECT_EQ(2u, info.shm_nattch) << "the test's own attachment and the process's one";
}

TEST(MarkerArea, NewSegmentsAreOpenToEveryLocalUser) {
  // A key nobody has yet: the area creates both segments itself.
  int base = 0;
  for (int candidate = 0x5E000000 | ((getpid() & 0x7FFFF) << 4); base == 0; candidate += 2) {
    if (shmget(candidate, 0, 0) < 0 && shmget(candidate + 1, 0, 0) < 0) base = candidate;
  }
  {
    MarkerArea area(MarkerPlace{base, base + 1, nullptr, nullptr});
    EXPECT_TRUE(area.isAttached()) << area.attachError().c_str();
  }
  const int keys[] = {base, base + 1};
  const size_t sizes[] = {kMarkerAreaSize, sizeof(int32_t)};
  for (int i = 0; i < 2; i++) {
    const int id = shmget(keys[i], 0, 0);
    ASSERT_GE(id, 0);
    shmid_ds info;
    ASSERT_EQ(0, shmctl(id, IPC_STAT, &info));
    EXPECT_EQ(0666, info.shm_perm.mode & 0777);
    EXPECT_EQ(sizes[i], info.shm_segsz);
    shmctl(id, IPC_RMID, nullptr);
  }
}

TEST(MarkerArea, AnAreaThatCannotBeAttachedIsSkipped) {
  // An existing segment under the area's key that is too small.
  TestSegments segments;
  const int smallKey = segments.keys().areaKey + 0x100000;
  const int id = shmget(smallKey, 16, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0);
  MarkerAreaSet areas(std::vector<MarkerPlace>{{smallKey, segments.keys().mutexKey, nullptr, nullptr}}.data(), 1);
  KVector<MarkerEntry> out(4);
  EXPECT_FALSE(areas.listMarked(-1, &out));
  EXPECT_STREQ("", areas.findSessionName(getpid()).c_str());
  EXPECT_NE(nullptr, std::strstr(areas.publish(1, 1, "x").c_str(), "not available: shmget"));
  shmctl(id, IPC_RMID, nullptr);
}

TEST(MarkerPlatform, LivenessOfProcesses) {
  SleepingProcess alive;
  EXPECT_TRUE(MarkerPlatform::isProcessAlive(getpid()));
  EXPECT_TRUE(MarkerPlatform::isProcessAlive(alive.pid()));
  EXPECT_TRUE(MarkerPlatform::isProcessAlive(1));
  const int notAlive[] = {deadPid(), 0, -1, -100, MarkerPlatform::kMaxProcessId + 1};
  for (int pid : notAlive) EXPECT_FALSE(MarkerPlatform::isProcessAlive(pid)) << pid;
}

}  // namespace
