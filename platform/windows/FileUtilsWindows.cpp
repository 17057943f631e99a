// Windows forms of the file helpers (see foundation/FileUtils.h and
// foundation/TempArrayFile.h). Paths are UTF-8 inside the library and UTF-16
// at every system call; descriptors are the C run-time's, opened in binary
// mode and not inherited by child processes.

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sddl.h>
#include <shlwapi.h>
#include <sys/stat.h>
#include <userenv.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>

#include "foundation/FileUtils.h"
#include "foundation/TempArrayFile.h"
#include "platform/windows/HandleHolder.h"
#include "platform/windows/WideText.h"
#include "platform/windows/WindowsSecurity.h"

namespace {

const DWORD kLongPathUnits = 32768;

// The C error number closest to a Windows error of a file call, so that the
// callers' reports read alike on every platform.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

bool isDirectoryWide(const wchar_t* path) {
  DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

static_assert(sizeof(wchar_t) == sizeof(jchar), "Windows wide characters are UTF-16 units");

bool javaPathBytes(JNIEnv* env, jstring path, KString* op_bytes) {
  *op_bytes = KString();
  if (path == nullptr) {
    return false;
  }
  // The UTF-16 units are the path as Windows spells it; UTF-8 carries them
  // to the wide calls unchanged.
  const jsize length = env->GetStringLength(path);
  std::unique_ptr<wchar_t[]> wide(new wchar_t[length + 1]);
  env->GetStringRegion(path, 0, length, reinterpret_cast<jchar*>(wide.get()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return false;
  }
  wide[length] = 0;
  if (std::wcslen(wide.get()) != static_cast<size_t>(length)) {
    return false;
  }
  *op_bytes = wideToUtf8(wide.get());
  return length == 0 || !op_bytes->empty();
}

void mkdirs(const KString& path) {
  KWString wide = toWideString(path);
  if (isDirectoryWide(wide.c_str())) {
    return;
  }
  KVectorSafe<KString> parts(10);
  KString normalized = path;
  normalized.replace('/', '\\');
  normalized.split("\\", parts);
  if (parts.empty()) {
    return;
  }
  // The first component is a drive ("C:") or a share's root: never created.
  KString current = normalized.startsWith("\\\\") ? KString("\\\\") + parts.get(0) : parts.get(0);
  for (int i = 1; i < parts.size(); i++) {
    current = current + "\\" + parts.get(i);
    CreateDirectoryW(toWideString(current).c_str(), nullptr);  // an existing one is expected
  }
}

KString getUserHome() {
  KString result;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::unique_ptr<wchar_t[]> profile(new wchar_t[kLongPathUnits]());
    DWORD size = kLongPathUnits;
    if (GetUserProfileDirectoryW(token, profile.get(), &size)) {
      result = wideToUtf8(profile.get());
    }
    CloseHandle(token);
  }
  if (result.empty()) {
    wchar_t windows[MAX_PATH + 1] = {0};
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length > 0 && length < MAX_PATH && PathFileExistsW(windows)) {
      KString temp = wideToUtf8(windows) + "\\temp";
      CreateDirectoryW(toWideString(temp).c_str(), nullptr);  // may exist; a failure shows later
      result = temp;
    }
  }
  if (result.empty()) {
    result = KString("C:\\");
  }
  return result;
}

int createUniqueFile(char* pattern, int suffixLength) {
  const size_t length = strlen(pattern);
  if (suffixLength < 0 || length < static_cast<size_t>(suffixLength) + 6) {
    errno = EINVAL;
    return -1;
  }
  char* x = pattern + length - suffixLength - 6;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER seed;
  QueryPerformanceCounter(&seed);
  uint64_t state = static_cast<uint64_t>(seed.QuadPart) ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 32);
  for (int attempt = 0; attempt < 1000; attempt++) {
    for (int i = 0; i < 6; i++) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      x[i] = kLetters[(state >> 33) % (sizeof(kLetters) - 1)];
    }
    // CREATE_NEW fails on anything standing at the name, a link included.
    HANDLE file = CreateFileW(toWideString(KString(pattern)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY | _O_NOINHERIT);
      if (fd < 0) {
        CloseHandle(file);
      }
      return fd;
    }
    DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

int closeFile(int fd) { return _close(fd) == 0 ? 0 : errno; }

int syncFileData(int fd) { return _commit(fd) == 0 || errno == EINVAL ? 0 : errno; }

void removeFile(const KString& path) {
  if (entryKind(path) == EntryKind::kRegularFile) {
    (void)DeleteFileW(toWideString(path).c_str());  // a failure leaves a file the caller only tidies up
  }
}

bool markFileInUse(int) { return true; }

void removeAbandonedFiles(const KString&, bool (*)(const char*), const KString&, int64_t, KVectorSafe<KString>*) {}

int createNewFile(const KString& path) {
  // CREATE_NEW fails on anything standing at the name, a link included.
  HANDLE file = CreateFileW(toWideString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // A directory at the name is refused as "access denied": it is taken all
    // the same.
    if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(toWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
      error = ERROR_FILE_EXISTS;
    }
    errno = errnoOf(error);
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(file);
  }
  return fd;
}

bool replaceFile(const KString& from, const KString& to, EntryKind* op_standing) {
  // Pipes and devices are names here, not entries that can come to a
  // directory after the look; a directory that comes refuses the move.
  *op_standing = entryKind(to);
  if (*op_standing != EntryKind::kMissing && *op_standing != EntryKind::kRegularFile) {
    errno = EEXIST;
    return false;
  }
  *op_standing = EntryKind::kMissing;
  if (MoveFileExW(toWideString(from).c_str(), toWideString(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  errno = errnoOf(GetLastError());
  return false;
}

bool moveToFreeName(const KString& from, const KString& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on anything at to.
  const KWString target = toWideString(to);
  if (MoveFileExW(toWideString(from).c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
    return true;
  }
  DWORD error = GetLastError();
  // A directory at the name is refused as "access denied": it is taken all
  // the same.
  if (error == ERROR_ACCESS_DENIED && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    error = ERROR_ALREADY_EXISTS;
  }
  errno = errnoOf(error);
  return false;
}

int lookUpName(const KString& path) {
  // The attributes of a link are its own: it is not followed.
  if (GetFileAttributesW(toWideString(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    return EEXIST;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : errnoOf(error);
}

namespace {

bool isDriveComponent(const wchar_t* component, size_t length) {
  return length == 2 && component[1] == L':' &&
         ((component[0] >= L'A' && component[0] <= L'Z') || (component[0] >= L'a' && component[0] <= L'z'));
}

bool componentIs(const wchar_t* component, size_t length, const wchar_t* name) {
  return length == wcslen(name) && _wcsnicmp(component, name, length) == 0;
}

// After the two backslashes of a share's name: \\<server>\pipe\... is a
// pipe on that server.
bool uncNamesPipe(const wchar_t* server) {
  const wchar_t* share = wcschr(server, L'\\');
  if (share == nullptr) {
    return false;
  }
  share++;
  const wchar_t* end = wcschr(share, L'\\');
  return componentIs(share, end == nullptr ? wcslen(share) : static_cast<size_t>(end - share), L"pipe");
}

// Where a full path (as GetFullPathNameW gives it) leads: into a file
// system, to a pipe or to a device. The full path is what the system itself
// opens: it spells the DOS device names (NUL, CON, COM1, and wherever the
// system takes them so, also with a directory or an extension) \\.\NUL and
// so on, and forward slashes as backslashes. In the device namespaces
// (\\.\ and \\?\) only a drive or volume followed by a backslash, or a
// share (UNC\), leads into a file system; the drive or volume alone is the
// raw volume.
enum class Namespace { kFiles, kPipe, kDevice };

Namespace namespaceOf(const wchar_t* full) {
  if (full[0] != L'\\' || full[1] != L'\\') {
    return Namespace::kFiles;
  }
  if ((full[2] != L'.' && full[2] != L'?') || full[3] != L'\\') {
    return uncNamesPipe(full + 2) ? Namespace::kPipe : Namespace::kFiles;
  }
  const wchar_t* component = full + 4;
  const wchar_t* end = wcschr(component, L'\\');
  if (end == nullptr) {
    return Namespace::kDevice;
  }
  const size_t length = static_cast<size_t>(end - component);
  if (isDriveComponent(component, length) || (length > 7 && _wcsnicmp(component, L"Volume{", 7) == 0)) {
    return Namespace::kFiles;
  }
  if (componentIs(component, length, L"UNC")) {
    return uncNamesPipe(end + 1) ? Namespace::kPipe : Namespace::kFiles;
  }
  return componentIs(component, length, L"pipe") ? Namespace::kPipe : Namespace::kDevice;
}

// The namespace of a path as the system would open it; kDevice when even
// its full path cannot be had.
Namespace namespaceOfPath(const KWString& path) {
  const DWORD units = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (units == 0) {
    return Namespace::kDevice;
  }
  std::unique_ptr<wchar_t[]> full(new wchar_t[units + 1]());
  const DWORD written = GetFullPathNameW(path.c_str(), units + 1, full.get(), nullptr);
  return written == 0 || written > units ? Namespace::kDevice : namespaceOf(full.get());
}

// Why a look found nothing, as pathKind tells it: the errors of a name too
// long and of a loop of links keep anything from being made there; every
// other failure reads as missing, as it always has (a level above may be
// missing too: the caller looks there).
int lookUpErrorOf(DWORD error) {
  switch (error) {
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return ENOENT;
  }
}

// The answer from the attributes alone, for a path that could not be
// opened: only a missing path is told apart reliably.
PathKind pathKindByAttributes(const KWString& path, int* op_lookUpError) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (op_lookUpError != nullptr) {
      *op_lookUpError = lookUpErrorOf(GetLastError());
    }
    return PathKind::kMissing;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::kDirectory;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? PathKind::kOther : PathKind::kRegularFile;
}

}  // namespace

// The attributes of a path say nothing of pipes (wine reports \\.\pipe\x
// as missing) nor of DOS device names (NUL reads as a file): the path is
// opened and the handle asked. Pipes and devices are refused by name first
// and never opened: opening a pipe takes one of its server's instances (the
// server sees a client come and go, and a pipe with all its instances taken
// refuses other clients meanwhile), and opening a serial port may change the
// state of its lines. The open asks for the attributes only, so no sharing
// mode of another opener stands in the way, and it is closed at once.
PathKind pathKind(const KString& path, int* op_lookUpError) {
  const KWString wide = toWideString(path);
  if (GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr) == 0) {
    return pathKindByAttributes(wide, op_lookUpError) == PathKind::kMissing ? PathKind::kMissing : PathKind::kOther;
  }
  if (namespaceOfPath(wide) != Namespace::kFiles) {
    return PathKind::kOther;
  }
  // FILE_FLAG_BACKUP_SEMANTICS: directories open too.
  const HandleHolder handle(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.isValid()) {
    return pathKindByAttributes(wide, op_lookUpError);
  }
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return PathKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle.get(), &information)) {
    return PathKind::kOther;
  }
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory
                                                                         : PathKind::kRegularFile;
}

EntryKind entryKind(const KString& path, int* op_lookUpError) {
  const KWString wide = toWideString(path);
  // By name first: a pipe or a device is neither opened nor asked for its
  // attributes (wine reports a pipe as missing).
  switch (namespaceOfPath(wide)) {
    case Namespace::kPipe:
      return EntryKind::kNamedPipe;
    case Namespace::kDevice:
      return EntryKind::kDevice;
    case Namespace::kFiles:
      break;
  }
  // The attributes of a link are its own: it is not followed.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (op_lookUpError != nullptr) {
      *op_lookUpError = lookUpErrorOf(GetLastError());
    }
    return EntryKind::kMissing;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Only a link or a junction leads elsewhere; other reparse points (a
    // file kept in the cloud, a deduplicated one) are what they hold.
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(wide.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      FindClose(search);
      if (entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK || entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
        return EntryKind::kSymbolicLink;
      }
    }
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return EntryKind::kDirectory;
  }
  return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? EntryKind::kDevice : EntryKind::kRegularFile;
}

FILE* openRegularFile(const KString& path, const char* mode, FileRefusal* op_refusal) {
  KASSERT(op_refusal);
  *op_refusal = FileRefusal::kCannotOpen;
  const PathKind kind = pathKind(path);
  if (kind == PathKind::kDirectory || kind == PathKind::kOther) {
    *op_refusal = FileRefusal::kNotRegularFile;
    return nullptr;
  }
  // Opening does not wait: a pipe without a free instance fails at once, a
  // device or a pipe that opens all the same (behind a link, which the check
  // by name cannot see) is refused by its type before a read.
  HANDLE handle = CreateFileW(toWideString(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errnoOf(GetLastError());  // the reason readableFileProblem gives
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION information;
  FileRefusal refusal = FileRefusal::kNone;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    refusal = FileRefusal::kNotRegularFile;
  } else if (!GetFileInformationByHandle(handle, &information)) {
    refusal = FileRefusal::kCannotOpen;
  } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    refusal = FileRefusal::kNotRegularFile;
  }
  if (refusal != FileRefusal::kNone) {
    CloseHandle(handle);
    *op_refusal = refusal;
    return nullptr;
  }
  const bool binary = std::strchr(mode, 'b') != nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | (binary ? _O_BINARY : _O_TEXT));
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE* file = _fdopen(fd, mode);
  if (file == nullptr) {
    _close(fd);  // closes the handle too
    return nullptr;
  }
  *op_refusal = FileRefusal::kNone;
  return file;
}

int writeIntoDirectoryError(const KString&) {
  // The read-only attribute of a directory does not keep files out, and
  // the access list's answer for this user is not worth asking for a look:
  // a directory that refuses the snapshot says so when it is written.
  return 0;
}

namespace {

// Whether this process may hand the wide file calls paths longer than
// MAX_PATH: the system's LongPathsEnabled setting and the program's manifest
// together, as ntdll answers it. Systems before Windows 10 1607, and wine,
// have no such function: never.
bool longPathsEnabled() {
  typedef BOOLEAN(NTAPI * QueryFunction)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  QueryFunction query = ntdll != nullptr ? reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
                                               GetProcAddress(ntdll, "RtlAreLongPathsEnabled")))
                                         : nullptr;
  return query != nullptr && query() != FALSE;
}

}  // namespace

PathLimits pathLimitsBelow(const KString& existingLevel) {
  // The paths go to the wide calls as they are, without the \\?\ prefix:
  // MAX_PATH, which counts the terminating NUL, holds unless long paths are
  // on. A name's length is the volume's to say (255 on NTFS and FAT).
  DWORD longestName = 0;
  wchar_t volume[MAX_PATH + 1] = {0};
  if (!GetVolumePathNameW(toWideString(existingLevel).c_str(), volume, MAX_PATH + 1) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, &longestName, nullptr, nullptr, 0)) {
    longestName = 0;
  }
  return {static_cast<int>(longPathsEnabled() ? kLongPathUnits - 1 : MAX_PATH - 1),
          longestName > 0 && longestName < kLongPathUnits ? static_cast<int>(longestName) : 255, "characters"};
}

int measuredPathLength(const KString& path) {
  const KWString wide = toWideString(path);
  // The full path is what the system measures: a relative one is the
  // working directory's continuation. Given no room, the call answers the
  // units it needs with the NUL.
  const DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  return units > 0 ? static_cast<int>(units) - 1 : wide.length();
}

int measuredNameLength(const KString& name) { return toWideString(name).length(); }

int lastPathSeparator(const KString& path) {
  int slash = path.lastIndexOf('/');
  int backslash = path.lastIndexOf('\\');
  return slash > backslash ? slash : backslash;
}

KString defaultTempArrayDirectory() {
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[kLongPathUnits]());
  DWORD length = GetTempPathW(kLongPathUnits, buffer.get());
  if (length == 0 || length >= kLongPathUnits) {
    return KString("C:\\");
  }
  return wideToUtf8(buffer.get());
}

bool makeDirectory(const KString& path) {
  return CreateDirectoryW(toWideString(path).c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

namespace {

KString windowsErrorText(const char* what, const KString& path, DWORD error) {
  return KString(what) + " " + path + ": Windows error " + static_cast<long long>(error);
}

// Why the open directory is not one that only this user can enter: empty
// when it is. The attributes, the owner and the access list are read from
// the handle, so they are those of the directory the handle holds.
KString whyNotPrivate(HANDLE directory, const KString& sid) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(directory, &information)) {
    return KString("its attributes cannot be read: Windows error ") + static_cast<long long>(GetLastError());
  }
  // A reparse point (link or junction) at the name was opened itself, not
  // followed, and is refused here.
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return KString("it is not a plain directory");
  }
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(directory, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return KString("its access cannot be read: Windows error ") + static_cast<long long>(error);
  }
  KString why;
  wchar_t* ownerText = nullptr;
  if (owner == nullptr || !ConvertSidToStringSidW(owner, &ownerText)) {
    why = KString("its owner cannot be read");
  } else if (!(wideToUtf8(ownerText) == sid)) {
    why = KString("it belongs to ") + wideToUtf8(ownerText);
  } else {
    why = accessBeyondUser(dacl, sid);
  }
  if (ownerText != nullptr) {
    LocalFree(ownerText);
  }
  LocalFree(descriptor);
  return why;
}

// The directory of this user's array files, made when missing with an access
// list that lets in only this user (not inherited from a shared parent such
// as a temporary directory named by the user), and this user as its owner
// (an elevated administrator's objects would otherwise belong to the
// Administrators group). What stands at the name is used only when it is a
// directory (not a link or junction) that this user owns and no one else may
// enter, as on Linux. The directory is returned open in *op_directory, and
// without delete sharing: while the handle is open, the checked directory
// cannot be renamed away and something else put at its name. Empty with
// *op_error on failure.
KString privateArrayDirectory(const KString& base, HANDLE* op_directory, KString* op_error) {
  KString parent = base.empty() ? defaultTempArrayDirectory() : base;
  if (!parent.endsWith("\\") && !parent.endsWith("/")) {
    parent = parent + "\\";
  }
  const KString sid = currentUserSid();
  if (sid.empty()) {
    *op_error = KString("cannot read the user of this process for ") + parent;
    return KString("");
  }
  const KString path = parent + "cvp-" + sid;
  SecurityAttributes attributes(KString("O:") + sid + "D:P(A;OICI;FA;;;" + sid + ")");
  if (!attributes.isValid()) {
    *op_error = windowsErrorText("cannot describe the access of", path, attributes.error());
    return KString("");
  }
  const KWString wide = toWideString(path);
  BOOL made = CreateDirectoryW(wide.c_str(), attributes.get());
  DWORD error = made ? ERROR_SUCCESS : GetLastError();
  if (!made && error != ERROR_ALREADY_EXISTS) {
    *op_error = windowsErrorText("cannot create", path, error);
    return KString("");
  }
  HANDLE directory = CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    *op_error = windowsErrorText("cannot open", path, GetLastError());
    return KString("");
  }
  const KString why = whyNotPrivate(directory, sid);
  if (!why.empty()) {
    CloseHandle(directory);
    *op_error = path + " is not a private directory of this user: " + why;
    return KString("");
  }
  *op_directory = directory;
  return path;
}

}  // namespace

int openPrivateTempArrayFile(const KString& base, const KString& prefix, int attempts, KString* op_path,
                             KString* op_error) {
  HANDLE held = INVALID_HANDLE_VALUE;
  const KString directory = privateArrayDirectory(base, &held, op_error);
  if (directory.empty()) {
    return -1;
  }
  const HandleHolder checked(held);
  for (int n = 1; n <= attempts; n++) {
    const KString path = directory + "\\" + prefix + n + ".ta";
    // CREATE_NEW: a file or link already at the name is never opened.
    HANDLE file = CreateFileW(toWideString(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      *op_error = windowsErrorText("cannot create", path, error);
      return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
      CloseHandle(file);
      DeleteFileW(toWideString(path).c_str());
      *op_error = KString("cannot open ") + path + ": out of file descriptors";
      return -1;
    }
    *op_path = path;
    return fd;
  }
  *op_error = KString("no free name for ") + directory + "\\" + prefix + "<n>.ta after " + attempts + " tries";
  return -1;
}

bool reserveTempArrayFile(int fd, int64_t bytes) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  // The end of a file that is not sparse takes its clusters when it is
  // moved: a full disk is refused here, not at a write through a view.
  LARGE_INTEGER end;
  end.QuadPart = bytes;
  return SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

void discardTempArrayFile(int fd, const KString& path) {
  if (fd >= 0) {
    _close(fd);
  }
  DeleteFileW(toWideString(path).c_str());
}
