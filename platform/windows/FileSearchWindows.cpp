// Windows form of the class-file look-ups (see foundation/FileSearch.h).

#include <windows.h>
#include <shlwapi.h>

#include "foundation/FileSearch.h"
#include "foundation/KAssert.h"
#include "platform/windows/WideText.h"

// Appends to op_fullFileNames the class file of className and its nested classes, without clearing
// it: for "a.b.C" under "dir" it searches "dir\a\b\C*.class".
void FileSearch::findClasses(const KString& directory, const KString& className,
                             KVectorSafe<KString>* op_fullFileNames) {
  KASSERT(op_fullFileNames);
  KString searchDirectory = directory;
  searchDirectory.replace('/', '\\');
  if (!searchDirectory.endsWith("\\")) {
    searchDirectory = searchDirectory + "\\";
  }
  KString path = className;
  path.replace('.', '\\');
  KString simpleName = path;
  int lastSeparator = path.lastIndexOf('\\');
  // The package part moves into the search directory, so only the simple name meets the wildcard.
  if (lastSeparator >= 0) {
    searchDirectory = searchDirectory + path.substring(0, lastSeparator + 1);
    simpleName = path.substring(lastSeparator + 1);
  }
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(toWideString(searchDirectory + simpleName + "*.class").c_str(), &entry);
  // No match, or a missing directory, adds nothing.
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  const KString ownFile = simpleName + ".class";
  const KString nestedPrefix = simpleName + "$";
  do {
    KString name = wideToUtf8(entry.cFileName);
    // The wildcard also matches "Cx.class"; only "C.class" and names such as "C$1.class" are kept.
    if (name == ownFile || (name.startsWith(nestedPrefix.c_str()) && name.endsWith(".class"))) {
      op_fullFileNames->add(searchDirectory + name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

bool FileSearch::isDirectory(const KString& path) {
  // PathIsDirectoryW reports a directory with a nonzero value that need not be TRUE, hence the
  // comparison with FALSE.
  return PathIsDirectoryW(toWideString(path).c_str()) != FALSE;
}
