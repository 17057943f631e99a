// Windows forms of what only the front end asks of the platform: named
// mutexes, short paths, the machine's word size, and starting a process.

#include <windows.h>
#include <jni.h>

#include <memory>

#include "foundation/PlatformServices.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsProcesses.h"

int createNamedMutex(const KString& name) {
  // The handle is left open on purpose: the mutex exists while this process
  // lives, which is what the front end uses it for (one instance per name).
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  DWORD error = GetLastError();
  (void)mutex;
  return static_cast<int>(error);
}

bool getShortPath(const KString& path, KString* op_shortPath) {
  KWString wide = toWideString(path);
  DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (needed == 0) {
    return false;
  }
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[needed + 1]());
  DWORD length = GetShortPathNameW(wide.c_str(), buffer.get(), needed + 1);
  if (length == 0 || length > needed) {
    return false;
  }
  *op_shortPath = wideToUtf8(buffer.get());
  return true;
}

bool is64BitMachine() {
  if (sizeof(void*) == 8) {
    return true;
  }
  typedef BOOL(WINAPI * IsWow64ProcessFunction)(HANDLE, PBOOL);
  static const IsWow64ProcessFunction isWow64 = reinterpret_cast<IsWow64ProcessFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process")));
  BOOL wow64 = FALSE;
  return isWow64 != nullptr && isWow64(GetCurrentProcess(), &wow64) && wow64;
}

namespace {

// The Java string's UTF-16 units with a NUL after them; null for a null
// string or when the units cannot be had (an exception is then pending).
std::unique_ptr<wchar_t[]> unitsOf(JNIEnv* env, jstring text, jsize* op_length) {
  *op_length = 0;
  if (text == nullptr) {
    return nullptr;
  }
  jsize length = env->GetStringLength(text);
  std::unique_ptr<wchar_t[]> units(new wchar_t[length + 1]);
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(units.get()));
  if (env->ExceptionCheck()) {
    return nullptr;
  }
  units[length] = 0;
  *op_length = length;
  return units;
}

}  // namespace

extern "C" JNIEXPORT jboolean JNICALL Java_com_corvane_dotnet_NetNatives_profile(JNIEnv* env, jclass,
                                                                                 jstring commandLine,
                                                                                 jstring currentDirectory,
                                                                                 jstring environment) {
  jsize commandLength, directoryLength, environmentLength;
  std::unique_ptr<wchar_t[]> command = unitsOf(env, commandLine, &commandLength);
  if (command == nullptr) {
    return JNI_FALSE;
  }
  std::unique_ptr<wchar_t[]> directory = unitsOf(env, currentDirectory, &directoryLength);
  if (currentDirectory != nullptr && directory == nullptr) {
    return JNI_FALSE;
  }
  std::unique_ptr<wchar_t[]> block = unitsOf(env, environment, &environmentLength);
  if (environment != nullptr && block == nullptr) {
    return JNI_FALSE;
  }
  return WindowsProcesses::launch(command.get(), directory.get(), block.get(), environmentLength) ? JNI_TRUE
                                                                                                  : JNI_FALSE;
}
