// The Windows marker areas: named file mappings and named mutexes of the
// test's own (never the host's "CORVANE" names), another process that
// publishes, holds a mutex or dies holding it, the machine-wide and the
// session's area side by side, and the access lists that let every user in.

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "foundation/MarkerArea.h"
#include "foundation/MarkerPlatform.h"
#include "foundation/PlatformServices.h"
#include "platform/windows/WideText.h"

namespace {

// An area and a mutex under names of this test alone, in a namespace
// ("Local", "Global", or one that does not exist).
struct TestPlace {
  TestPlace(const char* space, const char* what) {
    const std::string unique(wideToUtf8(uniqueName(L"").c_str()).c_str());
    area = std::string(space) + "\\" + what + "-area" + unique;
    mutex = std::string(space) + "\\" + what + "-mutex" + unique;
  }
  MarkerPlace place() const { return MarkerPlace{0, 0, area.c_str(), mutex.c_str()}; }

  std::string area;
  std::string mutex;
};

std::vector<MarkerEntry> listAll(MarkerArea& area, int mask) {
  KSet<int> seen(16);
  KVector<MarkerEntry> out(4);
  EXPECT_EQ(MarkerStatus::DONE, area.collect(mask, &seen, &out));
  std::vector<MarkerEntry> result;
  for (int i = 0; i < out.size(); i++) result.push_back(out.get(i));
  return result;
}

int countOf(const std::vector<MarkerEntry>& entries, int pid) {
  int count = 0;
  for (const MarkerEntry& e : entries) count += e.pid == pid ? 1 : 0;
  return count;
}

std::vector<std::string> words(const std::wstring& text) {
  std::istringstream in(wideToUtf8(text.c_str()).c_str());
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Event {
 public:
  Event() : myName(uniqueName(L"event")), myHandle(CreateEventW(nullptr, TRUE, FALSE, myName.c_str())) {}
  ~Event() { CloseHandle(myHandle); }
  const std::wstring& name() const { return myName; }
  HANDLE handle() const { return myHandle; }

 private:
  std::wstring myName;
  HANDLE myHandle;
};

}  // namespace

// Child role: "<area> <mutex> <event>": publishes, then stays alive until
// the parent has looked.
int publishAndWait(const std::wstring& argument) {
  const std::vector<std::string> names = words(argument);
  if (names.size() != 3) return 1;
  MarkerArea area(MarkerPlace{0, 0, names[0].c_str(), names[1].c_str()});
  if (!area.isAttached() || area.publish(cvp_getpid(), 7, kMarkerKindJavaAgent, "child") != MarkerStatus::DONE) {
    return 2;
  }
  HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, utf8ToWide(names[2].c_str()).c_str());
  if (done == nullptr) return 3;
  DWORD wait = WaitForSingleObject(done, 60000);
  CloseHandle(done);
  return wait == WAIT_OBJECT_0 ? 0 : 4;
}

// Child role: "<mutex> <held event> <end event>": takes the mutex, says so,
// and ends holding it when told to (the system then abandons it).
int holdMutexAndEnd(const std::wstring& argument) {
  const std::vector<std::string> names = words(argument);
  if (names.size() != 3) return 1;
  KString why;
  std::unique_ptr<InterProcessMutex> mutex(
      MarkerPlatform::openMutex(MarkerPlace{0, 0, nullptr, names[0].c_str()}, 60000, &why));
  if (!mutex->lock()) return 2;
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, utf8ToWide(names[1].c_str()).c_str());
  HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, utf8ToWide(names[2].c_str()).c_str());
  if (held == nullptr || end == nullptr || !SetEvent(held)) return 3;
  return WaitForSingleObject(end, 60000) == WAIT_OBJECT_0 ? 0 : 4;
}

namespace {

TEST(WindowsMarkerArea, AnotherProcessesRecordIsSeenAndFreedAfterItEnds) {
  const TestPlace test("Local", "seen");
  MarkerArea area(test.place());
  ASSERT_TRUE(area.isAttached()) << area.attachError().c_str();
  EXPECT_TRUE(listAll(area, kMarkerKindJavaAgent).empty()) << "a new area reads as all zero";
  Event done;
  const std::wstring names = utf8ToWide(test.area.c_str()).c_str() + std::wstring(L" ") +
                             utf8ToWide(test.mutex.c_str()).c_str() + L" " + done.name();
  HANDLE child = startChild(L"marker", names);
  ASSERT_NE(nullptr, child) << "CreateProcess failed, error " << GetLastError();
  const int childPid = static_cast<int>(GetProcessId(child));

  bool found = false;
  for (int attempt = 0; attempt < 600 && !found; attempt++) {
    for (const MarkerEntry& e : listAll(area, kMarkerKindJavaAgent)) {
      if (e.pid != childPid) continue;
      found = true;
      EXPECT_EQ(7, e.port);
      EXPECT_STREQ("child", e.sessionName);
    }
    if (!found) Sleep(100);
  }
  EXPECT_TRUE(found);
  KString name;
  EXPECT_EQ(MarkerStatus::DONE, area.findSessionName(childPid, &name));
  EXPECT_STREQ("child", name.c_str());

  SetEvent(done.handle());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 60000));
  DWORD code = 1;
  GetExitCodeProcess(child, &code);
  EXPECT_EQ(0u, code);
  CloseHandle(child);  // the process object goes with the last handle
  EXPECT_FALSE(MarkerPlatform::isProcessAlive(childPid));
  EXPECT_EQ(MarkerStatus::DONE, area.removeDeadMarkers());
  EXPECT_EQ(0, countOf(listAll(area, kMarkerKindJavaAgent), childPid));
}

// The host's two areas: the machine's first, the session's second. Where the
// first cannot be had (another user's session without the right to create
// global objects, say), the second still lists and names the processes;
// where both can, a process is in both and is listed once.
TEST(WindowsMarkerArea, TheSessionsAreaServesBesideOrWithoutTheMachinesArea) {
  const int pid = cvp_getpid();
  const TestPlace missing("NoSuchNamespace", "machine");
  const TestPlace machine("Global", "machine");
  const TestPlace session("Local", "session");
  {
    const MarkerPlace places[] = {missing.place(), session.place()};
    MarkerAreaSet areas(places, 2);
    const KString problems = areas.publish(4711, kMarkerKindJavaAgent, "only-local");
    EXPECT_NE(nullptr, strstr(problems.c_str(), "not available: CreateFileMapping")) << problems.c_str();
    KVector<MarkerEntry> entries(4);
    ASSERT_TRUE(areas.listMarked(kMarkerKindJavaAgent, &entries));
    ASSERT_EQ(1, entries.size());
    EXPECT_EQ(pid, entries.get(0).pid);
    EXPECT_EQ(4711, entries.get(0).port);
    EXPECT_STREQ("only-local", areas.findSessionName(pid).c_str());
  }
  {
    const MarkerPlace places[] = {machine.place(), session.place()};
    MarkerAreaSet areas(places, 2);
    EXPECT_STREQ("", areas.publish(4712, kMarkerKindJavaAgent, "both").c_str());
    EXPECT_STREQ("", areas.addKind(kMarkerKindPlugin).c_str());
    for (const TestPlace* each : {&machine, &session}) {
      MarkerArea area(each->place());
      const std::vector<MarkerEntry> entries = listAll(area, -1);
      ASSERT_EQ(1, countOf(entries, pid)) << each->area;
      EXPECT_EQ(kMarkerKindJavaAgent | kMarkerKindPlugin, entries[0].kind) << each->area;
    }
    KVector<MarkerEntry> entries(4);
    ASSERT_TRUE(areas.listMarked(-1, &entries));
    EXPECT_EQ(1, entries.size()) << "one entry for the process in both areas";
  }
}

// Every user's agents meet in the machine's area: its mapping and its mutex
// each carry one entry, for Everyone, with every right of their kind (what
// opening an existing object through CreateFileMapping or CreateMutex asks).
TEST(WindowsMarkerArea, AreaAndMutexLetEveryUserIn) {
  const TestPlace test("Local", "access");
  MarkerArea area(test.place());
  ASSERT_TRUE(area.isAttached()) << area.attachError().c_str();
  struct Object {
    const char* what;
    HANDLE handle;
    DWORD rights;
  };
  const Object objects[] = {
      {"mapping", OpenFileMappingW(READ_CONTROL, FALSE, utf8ToWide(test.area.c_str()).c_str()), 0xF003F},
      {"mutex", OpenMutexW(READ_CONTROL, FALSE, utf8ToWide(test.mutex.c_str()).c_str()), 0x1F0001},
  };
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  for (const Object& o : objects) {
    ASSERT_NE(nullptr, o.handle) << o.what;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(o.handle, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor))
        << o.what;
    ASSERT_NE(nullptr, dacl) << o.what;
    ASSERT_EQ(1, dacl->AceCount) << o.what;
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType) << o.what;
    EXPECT_EQ(0, allowed->Header.AceFlags) << o.what << ": not inherited by anything";
    EXPECT_EQ(o.rights, allowed->Mask) << o.what;
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone)) << o.what;
    LocalFree(descriptor);
    CloseHandle(o.handle);
  }
  FreeSid(everyone);
}

// A live process holds the mutex and never lets go: eight threads of this
// process that want it at once each give up after one wait limit (their
// waits used to queue behind each other). When the holder ends without
// letting go, the next operation takes the mutex over at once.
TEST(WindowsMarkerAreaHostile, AHeldMutexBoundsEveryWaitAndADeadHoldersIsTakenOver) {
  const TestPlace test("Local", "held");
  const int kLimitMs = 400;
  const int kThreads = 8;
  MarkerArea area(test.place(), kLimitMs);
  ASSERT_TRUE(area.isAttached()) << area.attachError().c_str();
  Event held;
  Event end;
  HANDLE child =
      startChild(L"holdmutex", utf8ToWide(test.mutex.c_str()).c_str() + (L" " + held.name()) + L" " + end.name());
  ASSERT_NE(nullptr, child);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held.handle(), 60000));

  std::vector<double> seconds(kThreads, 0);
  std::vector<MarkerStatus> results(kThreads, MarkerStatus::DONE);
  std::atomic<int> ready(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      ready++;
      while (ready.load() < kThreads) std::this_thread::yield();
      const auto start = std::chrono::steady_clock::now();
      results[t] = t % 2 == 0 ? area.publish(cvp_getpid(), t, 1, "waiting") : area.removeDeadMarkers();
      seconds[t] = secondsSince(start);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(MarkerStatus::BUSY, results[t]) << "thread " << t;
    EXPECT_GE(seconds[t], kLimitMs / 1000.0 * 0.9) << "thread " << t << " gave up before its limit";
    // One limit each, with room for a loaded machine's scheduling.
    EXPECT_LT(seconds[t], 3 * kLimitMs / 1000.0) << "thread " << t;
  }
  EXPECT_NE(nullptr, strstr(area.busyText().c_str(), "not free within 400 ms")) << area.busyText().c_str();

  SetEvent(end.handle());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child, 60000));
  CloseHandle(child);
  for (int round = 0; round < 2; round++) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MarkerStatus::DONE, area.publish(cvp_getpid(), 9, 1, "after")) << "round " << round;
    EXPECT_LT(secondsSince(start), kLimitMs / 1000.0) << "round " << round;
  }
}

}  // namespace
