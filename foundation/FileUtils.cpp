#include "foundation/FileUtils.h"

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
