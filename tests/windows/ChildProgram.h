#ifndef CVP_TESTS_WINDOWS_CHILDPROGRAM_H
#define CVP_TESTS_WINDOWS_CHILDPROGRAM_H

// The platform tests start their own program again as a second process
// ("--child <role> <argument>") to see the system objects that are shared
// between processes from the other side.

#include <windows.h>

#include <string>

// Starts this program with the role and argument; waits for it up to the
// limit and returns its exit code (-1 when it did not start or end).
int runChild(const std::wstring& role, const std::wstring& argument, DWORD waitMs = 60000);

// Starts it and returns at once; the process handle is the caller's.
HANDLE startChild(const std::wstring& role, const std::wstring& argument);

// This program's own path.
std::wstring ownProgramPath();

// A name no other test and no earlier run uses:
// "cvp-test-<what>-<pid>-<tick>-<count>".
std::wstring uniqueName(const wchar_t* what);

// Runs a child role; its result is the process's exit code. Defined by the
// tests (WindowsProcessesTest.cpp), which hand the roles of other files to
// these:
int runChildRole(const std::wstring& role, const std::wstring& argument);
int publishAndWait(const std::wstring& argument);   // WindowsMarkerAreasTest.cpp
int holdMutexAndEnd(const std::wstring& argument);  // WindowsMarkerAreasTest.cpp
int logOneLine(const std::wstring& argument);       // WindowsLogFileTest.cpp

#endif
