// Windows form of the file mappings (see foundation/MemAllocator.h).

#include <windows.h>
#include <io.h>

#include "foundation/KAssert.h"
#include "foundation/MemAllocator.h"

void* MemAllocator::map(long handle, int64_t offset, int64_t size, int* op_delta, int64_t* op_mappedSize,
                        bool shared) {
  KASSERT(handle != -1);
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(static_cast<int>(handle)));
  KASSERT(file != INVALID_HANDLE_VALUE);
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  // Views start at multiples of the allocation granularity (64 KiB), not of
  // the page size.
  const int64_t delta = offset % static_cast<int64_t>(system.dwAllocationGranularity);
  *op_delta = static_cast<int>(delta);
  *op_mappedSize = size + delta;
  HANDLE mapping = CreateFileMappingW(file, nullptr, shared ? PAGE_READWRITE : PAGE_WRITECOPY, 0, 0, nullptr);
  if (mapping == nullptr) {
    return nullptr;
  }
  const uint64_t start = static_cast<uint64_t>(offset - delta);
  void* view = MapViewOfFile(mapping, shared ? FILE_MAP_WRITE : FILE_MAP_COPY, static_cast<DWORD>(start >> 32),
                             static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<SIZE_T>(*op_mappedSize));
  // The view keeps the mapping object alive; the handle is not needed.
  if (!CloseHandle(mapping)) {
    if (view != nullptr) {
      UnmapViewOfFile(view);
    }
    return nullptr;
  }
  return view;
}

void MemAllocator::unmap(void* address, int64_t) {
  KASSERT(address);
  BOOL result = UnmapViewOfFile(address);
  KASSERT_TEXT(result, "result");
}
