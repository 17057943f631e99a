/*
 * Finds a class's files by turning its dotted name into a package directory under a class-path
 * directory and scanning that directory with readdir.
 */
#include "foundation/FileSearch.h"

#include <dirent.h>

#include "foundation/KAssert.h"

namespace {

// Appends "/" only when it is missing, so both "cp" and "cp/" give "cp/".
KString withTrailingSlash(const KString& path) { return path.endsWith("/") ? path : path + "/"; }

}  // namespace

void FileSearch::findClasses(const KString& directory, const KString& className,
                             KVectorSafe<KString>* op_fullFileNames) {
  KASSERT(op_fullFileNames);
  KString searchDirectory = withTrailingSlash(directory);
  KString path = className;
  path.replace('.', '/');
  KString simpleName = path;
  // For class a.b.C under "cp": path "a/b/C", search directory "cp/a/b/", simple name "C". A class
  // without a package searches the directory itself.
  int lastSlash = path.lastIndexOf('/');
  if (lastSlash >= 0) {
    searchDirectory = searchDirectory + path.substring(0, lastSlash + 1);
    simpleName = path.substring(lastSlash + 1);
  }
  DIR* dir = opendir(searchDirectory.c_str());
  if (dir == nullptr) {
    return;
  }
  KString ownFile = simpleName + ".class";
  KString nestedPrefix = simpleName + "$";
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // The nested prefix ends in "$", so a sibling such as CBase.class does not match class C.
    if (ownFile == name || (KString::startsWith(name, nestedPrefix.c_str()) && KString::endsWith(name, ".class"))) {
      op_fullFileNames->add(searchDirectory + name);
    }
  }
  closedir(dir);
}

bool FileSearch::isDirectory(const KString& path) {
  DIR* dir = opendir(withTrailingSlash(path).c_str());
  if (dir == nullptr) {
    return false;
  }
  closedir(dir);
  return true;
}
