#ifndef CVP_FOUNDATION_FILESEARCH_H
#define CVP_FOUNDATION_FILESEARCH_H

// Directory look-ups for class files on a class-path directory.

#include "foundation/KString.h"
#include "foundation/KVector.h"

class FileSearch {
 public:
  // Appends the full names of the class's own file and of its nested
  // classes' files (simple name + ".class", and simple name + "$" ...
  // ".class") from the class's package directory under directory, in
  // directory order. Nothing when that directory cannot be opened.
  static void findClasses(const KString& directory, const KString& className,
                          KVectorSafe<KString>* op_fullFileNames);

  // True when the path opens as a directory.
  static bool isDirectory(const KString& path);
};

#endif
