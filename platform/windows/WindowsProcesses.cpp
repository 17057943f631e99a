#include "platform/windows/WindowsProcesses.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cwchar>
#include <memory>

namespace WindowsProcesses {

void listProcessIds(KVectorSafe<uint32_t>* op_ids) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return;
  }
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    op_ids->add(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
}

bool isLive(uint32_t pid) {
  // Opening the process is one system call where a process list costs a
  // snapshot of the whole machine; the list decides only when the process
  // cannot be asked.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process != nullptr) {
    // A process that ended lingers while someone holds a handle to it; it is
    // signalled then. (Its exit code cannot tell: 259 may be a real one.)
    DWORD wait = WaitForSingleObject(process, 0);
    CloseHandle(process);
    return wait != WAIT_OBJECT_0;
  }
  if (GetLastError() == ERROR_INVALID_PARAMETER) {
    return false;  // no process of that id
  }
  KVectorSafe<uint32_t> ids(512);
  listProcessIds(&ids);
  if (ids.empty()) {
    return true;
  }
  for (int i = 0; i < ids.size(); i++) {
    if (ids.get(i) == pid) {
      return true;
    }
  }
  return false;
}

bool launch(const wchar_t* commandLine, const wchar_t* directory, const wchar_t* environment,
            int environmentUnits) {
  if (commandLine == nullptr || environmentUnits < 0 || (environment == nullptr && environmentUnits > 0)) {
    return false;
  }
  // CreateProcessW may write into the command line: it gets a copy.
  const size_t commandUnits = std::wcslen(commandLine);
  std::unique_ptr<wchar_t[]> command(new wchar_t[commandUnits + 1]);
  std::wmemcpy(command.get(), commandLine, commandUnits + 1);
  std::unique_ptr<wchar_t[]> block;
  if (environment != nullptr) {
    block.reset(new wchar_t[environmentUnits + 2]);
    std::wmemcpy(block.get(), environment, static_cast<size_t>(environmentUnits));
    block[environmentUnits] = 0;
    block[environmentUnits + 1] = 0;
  }

  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION created;
  ZeroMemory(&created, sizeof(created));
  // bInheritHandles FALSE: the helper needs none of ours (it has a console
  // of its own), and an inherited handle would keep our files, pipes and
  // sockets open for as long as it runs.
  if (!CreateProcessW(nullptr, command.get(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT,
                      block.get(), directory, &startup, &created)) {
    return false;
  }
  // Nothing waits for the process or its first thread.
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return true;
}

}  // namespace WindowsProcesses
