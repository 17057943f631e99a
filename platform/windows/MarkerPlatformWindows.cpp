// Windows form of the marker area's system services (see
// foundation/MarkerPlatform.h): each shared segment is a named file mapping
// backed by the paging file, in the login session's namespace, named after
// its key. We never unmap or close it: Windows drops such a segment once the
// last process holding it is gone, which is the lifetime we want.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include "foundation/MarkerPlatform.h"
#include "platform/windows/WindowsProcesses.h"

namespace MarkerPlatform {

volatile void* attachSharedSegment(int key, size_t size, KString* why) {
  wchar_t name[64];
  swprintf(name, sizeof(name) / sizeof(name[0]), L"Local\\cvp-marker-%08x", static_cast<unsigned>(key));
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                      static_cast<DWORD>(static_cast<uint64_t>(size) >> 32),
                                      static_cast<DWORD>(size & 0xFFFFFFFFu), name);
  if (mapping == nullptr) {
    if (why != nullptr) {
      *why = KString("CreateFileMapping failed, error ") + KString(static_cast<int64_t>(GetLastError()));
    }
    return nullptr;
  }
  // A new paging-file mapping is zero-filled by the system; an existing one
  // keeps its records.
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size);
  if (view == nullptr) {
    if (why != nullptr) {
      *why = KString("MapViewOfFile failed, error ") + KString(static_cast<int64_t>(GetLastError()));
    }
    CloseHandle(mapping);
    return nullptr;
  }
  // The mapping handle stays open on purpose: the view alone would keep the
  // object, but the handle makes the name findable for as long as we live.
  return view;
}

void detachSharedSegment(volatile void* address) {
  if (address != nullptr) {
    UnmapViewOfFile(const_cast<void*>(address));
  }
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
