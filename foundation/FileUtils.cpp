#include "foundation/FileUtils.h"

#include <cerrno>
#include <cstdio>

#include "foundation/AbstractWriter.h"
#include "foundation/KAssert.h"

namespace {

const int READ_PIECE = 1024;

}  // namespace

KString readFile(FILE* file) {
  KString result;
  char piece[READ_PIECE + 1];
  for (;;) {
    size_t n = std::fread(piece, 1, READ_PIECE, file);
    if (n == 0) {
      break;
    }
    piece[n] = 0;
    result = result + piece;
  }
  return result;
}

void readFile(FILE* file, KVector<unsigned char>* op_fileContent) {
  KASSERT(file);
  KASSERT(op_fileContent);
  unsigned char piece[READ_PIECE];
  for (;;) {
    size_t n = std::fread(piece, 1, READ_PIECE, file);
    if (n == 0) {
      break;
    }
    for (size_t i = 0; i < n; i++) {
      op_fileContent->add(piece[i]);
    }
  }
}

namespace {

KString errorText(int errorNumber) {
  char buffer[256];
  return KString(describeErrorNumber(errorNumber, buffer, static_cast<int>(sizeof buffer)));
}

}  // namespace

KString directoryForFilesProblem(const KString& path) {
  // Up from the path to the first level that exists: that one decides.
  KString level = path;
  for (;;) {
    int lookUpError = 0;
    const PathKind kind = pathKind(level, &lookUpError);
    const KString where = level == path ? KString() : path + " cannot be made: ";
    if (kind == PathKind::kDirectory) {
      const int error = writeIntoDirectoryError(level);
      return error == 0 ? KString() : where + level + " cannot be written to (" + errorText(error) + ")";
    }
    if (kind != PathKind::kMissing) {
      return where + level + " is not a directory";
    }
    // A look that could not reach the path: no level of it can be made
    // either (a loop of links, a name or a path too long).
    if (lookUpError != ENOENT && lookUpError != ENOTDIR) {
      return where + level + " cannot be looked up (" + errorText(lookUpError) + ")";
    }
    // Something stands there that the look passed through to nothing: a
    // link whose target is missing, which no directory can be made at.
    if (lookUpName(level) == EEXIST) {
      return where + level + " is a symbolic link that leads nowhere (" + errorText(lookUpError) + ")";
    }
    const int separator = lastPathSeparator(level);
    // A relative path's first level is made in the working directory; the
    // root's level is the root itself.
    const KString up = separator < 0 ? KString(".") : level.substring(0, separator > 0 ? separator : 1);
    if (up == level) {
      return where + level + " cannot be looked up";
    }
    level = up;
  }
}

KString readableFileProblem(const KString& path) {
  FileRefusal refusal = FileRefusal::kNone;
  errno = 0;
  FILE* file = openRegularFile(path, "r", &refusal);
  const int error = errno;
  if (file != nullptr) {
    std::fclose(file);
    return KString();
  }
  if (refusal == FileRefusal::kNotRegularFile) {
    return path + " is not a regular file";
  }
  return path + " cannot be read (" + errorText(error != 0 ? error : EIO) + ")";
}
