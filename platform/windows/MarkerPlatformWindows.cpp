// How MarkerPlatform.h's calls are done on Windows. There is no file behind
// an area: it is shared memory the system names, and a kernel mutex of a
// related name guards it, so any process that knows the two names finds
// both. The handles stay open until the process ends on purpose: the system
// deletes a named object when its last handle closes, so the area lives
// exactly as long as some agent or front end still uses it.
//
// The machine-wide area is shared by the agents and front ends of every user,
// so its objects let in everyone. When CreateFileMapping or CreateMutex meets
// an object that exists, the kernel opens it with every right of its kind;
// the access lists grant exactly those, or another user's process could not
// open what the first one made.

#include <windows.h>

#include <atomic>

#include "foundation/KAssert.h"
#include "foundation/MarkerArea.h"
#include "foundation/MarkerPlatform.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsProcesses.h"
#include "platform/windows/WindowsSecurity.h"

namespace {

// Everyone (WD): the standard required rights and every right of a section
// (0xF003F), and of a mutex (MUTEX_ALL_ACCESS, synchronisation included).
const char kAreaAccess[] = "D:(A;;0xF003F;;;WD)";
const char kMutexAccess[] = "D:(A;;0x1F0001;;;WD)";

KString windowsError(const char* call, const char* name, DWORD error) {
  return KString(call) + "(" + name + ") failed, Windows error " + static_cast<int64_t>(error);
}

// A named system mutex. The system tells threads apart (threads of one
// process queue as those of different processes do) and frees the mutex of
// a holder that dies: the next waiter gets it as "abandoned". Each wait is
// bounded by the limit on its own.
class NamedSystemMutex : public InterProcessMutex {
 public:
  NamedSystemMutex(const char* name, int waitLimitMs, KString* why)
      : myHandle(nullptr), myWaitLimitMs(waitLimitMs), myLastWait(WAIT_OBJECT_0), myLastError(0) {
    if (name == nullptr) {
      *why = KString("the marker area's mutex has no name");
      return;
    }
    SecurityAttributes everyone{KString(kMutexAccess)};
    if (!everyone.isValid()) {
      *why = windowsError("ConvertStringSecurityDescriptorToSecurityDescriptor", kMutexAccess, everyone.error());
      return;
    }
    const KWString wide = utf8ToWide(name);
    myHandle = CreateMutexW(everyone.get(), FALSE, wide.c_str());
    if (myHandle == nullptr) {
      const DWORD createError = GetLastError();
      // One made with a narrower access list (by another build, say): to
      // wait and to release is all we do with it.
      myHandle = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, wide.c_str());
      if (myHandle == nullptr) {
        *why = windowsError("CreateMutex", name, createError);
      }
    }
  }

  ~NamedSystemMutex() override {
    if (myHandle != nullptr) {
      CloseHandle(myHandle);
    }
  }

  NamedSystemMutex(const NamedSystemMutex&) = delete;
  NamedSystemMutex& operator=(const NamedSystemMutex&) = delete;

  bool isValid() const override { return myHandle != nullptr; }

  bool lock() override {
    if (myHandle == nullptr) {
      return false;
    }
    const DWORD result = WaitForSingleObject(myHandle, static_cast<DWORD>(myWaitLimitMs));
    // Abandoned: the holder ended without letting go, maybe half-way through
    // a record; the records are checked before use in any case.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
      return true;
    }
    myLastError.store(result == WAIT_FAILED ? GetLastError() : 0, std::memory_order_relaxed);
    myLastWait.store(result, std::memory_order_relaxed);
    return false;
  }

  void unlock() override {
    // Fails only for a thread that does not own the mutex, which the pairing
    // of lock and unlock rules out. Were it to fail all the same, the system
    // frees the mutex when this thread ends and the other processes' waits
    // are bounded meanwhile: no reason to stop the process.
    (void)ReleaseMutex(myHandle);
  }

  KString busyText() const override {
    if (myLastWait.load(std::memory_order_relaxed) == WAIT_TIMEOUT) {
      return KString("the marker area's mutex was not free within ") + myWaitLimitMs + " ms";
    }
    return KString("waiting for the marker area's mutex failed, Windows error ") +
           static_cast<int64_t>(myLastError.load(std::memory_order_relaxed));
  }

 private:
  HANDLE myHandle;
  int myWaitLimitMs;
  std::atomic<DWORD> myLastWait;
  std::atomic<DWORD> myLastError;
};

}  // namespace

namespace MarkerPlatform {

volatile void* attachArea(const MarkerPlace& place, size_t size, KString* why) {
  if (place.areaName == nullptr) {
    *why = KString("the marker area has no name");
    return nullptr;
  }
  SecurityAttributes everyone{KString(kAreaAccess)};
  if (!everyone.isValid()) {
    *why = windowsError("ConvertStringSecurityDescriptorToSecurityDescriptor", kAreaAccess, everyone.error());
    return nullptr;
  }
  // A new paging-file mapping is zero-filled by the system; an existing one
  // keeps its records.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, everyone.get(), PAGE_READWRITE,
                                      static_cast<DWORD>(static_cast<uint64_t>(size) >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), utf8ToWide(place.areaName).c_str());
  if (mapping == nullptr) {
    *why = windowsError("CreateFileMapping", place.areaName, GetLastError());
    return nullptr;
  }
  // An existing mapping smaller than an area (someone else's object under
  // the name) fails here rather than later, at a record beyond its end.
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) {
    *why = windowsError("MapViewOfFile", place.areaName, GetLastError());
    CloseHandle(mapping);
    return nullptr;
  }
  return view;
}

void detachSharedMemory(volatile void* address) {
  if (address != nullptr) {
    // Fails only for an address MapViewOfFile did not give: a broken invariant.
    const BOOL unmapped = UnmapViewOfFile(const_cast<void*>(address));
    KASSERT(unmapped);
  }
}

InterProcessMutex* openMutex(const MarkerPlace& place, int waitLimitMs, KString* why) {
  return new NamedSystemMutex(place.mutexName, waitLimitMs, why);
}

bool isProcessAlive(int pid) {
  if (pid < 1 || pid > kMaxProcessId) {
    return false;
  }
  return WindowsProcesses::isLive(static_cast<uint32_t>(pid));
}

int currentProcessId() { return static_cast<int>(GetCurrentProcessId()); }

int64_t monotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

void sleepMs(int ms) {
  const int64_t end = monotonicMs() + ms;
  for (int64_t left = ms; left > 0; left = end - monotonicMs()) {
    Sleep(static_cast<DWORD>(left));
  }
}

}  // namespace MarkerPlatform

// The machine's area first, then the session's: every operation walks them
// in this order.
MarkerPlaces hostMarkerPlaces() {
  MarkerPlaces places = {};
  places.count = 2;
  places.places[0] = MarkerPlace{0, 0, "Global\\CORVANE SHARE5 G", "Global\\CORVANE MUTEX5 G"};
  places.places[1] = MarkerPlace{0, 0, "Local\\CORVANE SHARE5 L", "Local\\CORVANE MUTEX5 L"};
  return places;
}
