#ifndef CVP_PLATFORM_WINDOWS_FRONTEND_OUTOFMEMORYBOX_H
#define CVP_PLATFORM_WINDOWS_FRONTEND_OUTOFMEMORYBOX_H

// The message box of the out-of-memory notice on Windows: no owner window,
// the error icon, the title "Corvane Java Profiler 9.0.8" and a text that
// says where to get help. It is modal: the native's thread waits for the
// user.

#include <windows.h>

// What shows the box, with MessageBoxW's arguments and result. Tests put in
// one that records the call (a real box would wait for a click); null puts
// MessageBoxW back.
typedef int(WINAPI* MessageBoxFunction)(HWND owner, LPCWSTR text, LPCWSTR title, UINT type);
void setOutOfMemoryBox(MessageBoxFunction box);

#endif
