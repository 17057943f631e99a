#ifndef CVP_PLATFORM_WINDOWS_HANDLEHOLDER_H
#define CVP_PLATFORM_WINDOWS_HANDLEHOLDER_H

// A system handle closed at the end of the scope. Both failure values of the
// opening calls (null, and INVALID_HANDLE_VALUE of CreateFileW) hold nothing.

#include <windows.h>

class HandleHolder {
 public:
  explicit HandleHolder(HANDLE handle) : myHandle(handle) {}
  ~HandleHolder() {
    if (isValid()) {
      CloseHandle(myHandle);
    }
  }
  HandleHolder(const HandleHolder&) = delete;
  HandleHolder& operator=(const HandleHolder&) = delete;
  HANDLE get() const { return myHandle; }
  bool isValid() const { return myHandle != nullptr && myHandle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE myHandle;
};

#endif
