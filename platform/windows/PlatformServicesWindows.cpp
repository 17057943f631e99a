// Windows forms of the platform services (see foundation/PlatformServices.h).
//
// A thread's native id is its system thread id (GetCurrentThreadId), not a
// duplicated handle: an id needs no closing, so nothing outside this file has
// to know that a handle hides behind the number, and a closed handle whose
// value the system has reused for another object can never be read by
// mistake. Reading another thread's CPU time opens the thread by id for that
// one call.

#include <windows.h>
#include <jni.h>
#include <psapi.h>
#include <rpc.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"
#include "foundation/TimeAccumulator.h"
#include "platform/windows/HandleHolder.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsHostFacts.h"

namespace {

std::atomic<int64_t> ourCounterFrequency(0);

int64_t counterNs() {
  int64_t frequency = ourCounterFrequency.load(std::memory_order_relaxed);
  if (frequency == 0) {
    LARGE_INTEGER f;
    // Cannot fail on any Windows since XP; a zero is kept out all the same.
    if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) {
      return -1;
    }
    frequency = f.QuadPart;
    ourCounterFrequency.store(frequency, std::memory_order_relaxed);
  }
  LARGE_INTEGER counter;
  if (!QueryPerformanceCounter(&counter)) {
    return -1;
  }
  return WindowsHostFacts::counterToNs(counter.QuadPart, frequency);
}

TimeAccumulator ourClock(counterNs);

// FILETIMEs of kernel and user time are 100-ns units.
int64_t sumTimes(const FILETIME& kernel, const FILETIME& user) {
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return static_cast<int64_t>(k.QuadPart + u.QuadPart) * 100;
}

int64_t threadTimes(HANDLE thread) {
  FILETIME creation, exit, kernel, user;
  if (!GetThreadTimes(thread, &creation, &exit, &kernel, &user)) {
    return -1;
  }
  return sumTimes(kernel, user);
}

// A handle to read another thread's times by, or null for an id that
// names no thread (any more); the caller closes it.
HANDLE openThreadToQuery(int64_t nativeThreadId) {
  if (nativeThreadId <= 0 || nativeThreadId > 0xFFFFFFFFLL) {
    return nullptr;
  }
  return OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(nativeThreadId));
}

KString computeHostId() {
  UUID uuid;
  RPC_STATUS status = UuidCreateSequential(&uuid);
  unsigned char bytes[16];
  static_assert(sizeof(uuid) == sizeof(bytes), "UUID size");
  memcpy(bytes, &uuid, sizeof(bytes));
  return KString(static_cast<int64_t>(WindowsHostFacts::hostIdFromUuidNode(bytes, status == RPC_S_OK)));
}

KString computeOperatingSystemText() {
  // GetVersionEx reports 6.2 to every program without a compatibility
  // manifest (a JVM's is not ours to rely on); RtlGetVersion reports the
  // system as it is.
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
  typedef LONG(WINAPI * RtlGetVersionFunction)(OSVERSIONINFOEXW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  RtlGetVersionFunction getVersion =
      ntdll != nullptr ? reinterpret_cast<RtlGetVersionFunction>(
                             reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                       : nullptr;
  if (getVersion == nullptr || getVersion(&info) != 0) {
    return KString("Windows (unknown)");
  }
  SYSTEM_INFO system;
  GetNativeSystemInfo(&system);
  const char* name = WindowsHostFacts::operatingSystemName(info.dwPlatformId, info.dwMajorVersion,
                                                           info.dwMinorVersion, info.wProductType,
                                                           system.wProcessorArchitecture);
  return KString(name) + " " + WindowsHostFacts::versionText(info.dwMajorVersion, info.dwMinorVersion);
}

}  // namespace

int64_t getTimeNs() { return ourClock.now(); }

int64_t getCurrentThreadCPUTimeNs() { return threadTimes(GetCurrentThread()); }

int64_t getThreadCPUTimeNs(int64_t nativeThreadId) {
  HandleHolder thread(openThreadToQuery(nativeThreadId));
  if (thread.get() == nullptr) {
    return 0;
  }
  int64_t ns = threadTimes(thread.get());
  return ns < 0 ? 0 : ns;
}

// Windows counts a thread's context switches without telling which were
// its own waits: the sampler carries what it cannot place, as without the
// count.
int64_t getThreadVoluntarySwitches(int64_t) { return -1; }

int64_t getCurrentThreadVoluntarySwitches() { return -1; }

ThreadClocks readThreadClocks(int64_t nativeThreadId) {
  ThreadClocks clocks = {0, 0};
  HandleHolder thread(openThreadToQuery(nativeThreadId));
  if (thread.get() == nullptr) {
    return clocks;
  }
  const int64_t ns = threadTimes(thread.get());
  clocks.cpuNs = ns < 0 ? 0 : ns;
  // The cycle count moves with every cycle the thread runs, while its CPU
  // times move only at scheduler ticks. Wine has QueryThreadCycleTime as a
  // stub that always fails; the caller then falls back on the CPU times.
  ULONG64 cycles = 0;
  clocks.runStamp = QueryThreadCycleTime(thread.get(), &cycles)
                        ? static_cast<int64_t>(cycles & static_cast<ULONG64>(INT64_MAX))
                        : kNoRunStamp;
  return clocks;
}

int64_t getProcessCPUTimeNs() {
  FILETIME creation, exit, kernel, user;
  // The pseudo handle of the own process has every right and needs no
  // closing.
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    return -1;
  }
  return sumTimes(kernel, user);
}

bool getProcessMemoryKiB(int64_t* op_workingSetKiB, int64_t* op_pageFileKiB) {
  PROCESS_MEMORY_COUNTERS counters;
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
    return false;
  }
  *op_workingSetKiB = static_cast<int64_t>(counters.WorkingSetSize >> 10);
  *op_pageFileKiB = static_cast<int64_t>(counters.PagefileUsage >> 10);
  return true;
}

int64_t getCurrentThreadNativeID() { return static_cast<int64_t>(GetCurrentThreadId()); }

void getCommandLineParameters(KVectorSafe<KString>* result) {
  KASSERT(result->empty());
  WindowsHostFacts::splitCommandLine(wideToUtf8(GetCommandLineW()).c_str(), result);
}

const KString& getHostID() {
  static const KString theHostId(computeHostId());
  return theHostId;
}

KString getHostID2() {
  wchar_t name[256] = {0};
  DWORD size = 255;
  if (!GetComputerNameW(name, &size)) {
    name[0] = 0;
  }
  return KString(static_cast<int64_t>(WindowsHostFacts::hostId2(name, getHostID().c_str())));
}

bool checkPlatformCapabilities() { return true; }

const char* getOperatingSystemName() {
  static const KString theText(computeOperatingSystemText());
  return theText.c_str();
}

int cvp_getpid() { return static_cast<int>(GetCurrentProcessId()); }

void* findFunctionBeside(const void* knownFunction, const char* name) {
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT: the module holds the address, so it is loaded and
  // stays so; no reference is taken that would have to be given back.
  if (knownFunction == nullptr ||
      !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(knownFunction), &module)) {
    return nullptr;
  }
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
