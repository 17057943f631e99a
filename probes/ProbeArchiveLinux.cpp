#include <memory>

#include "foundation/KAssert.h"
#include "probes/ProbeArchive.h"
#include "probes/ProbeUnzip.h"

namespace {

const int READ_PIECE = 1024;

bool goToEntry(unzFile archive, int index) {
  int status = unzGoToFirstFile(archive);
  for (int i = 0; i < index && status == UNZ_OK; i++) {
    status = unzGoToNextFile(archive);
  }
  return status == UNZ_OK;
}

class MinizipArchive : public ProbeArchive {
 public:
  explicit MinizipArchive(unzFile archive) : myArchive(archive), myIndex(-1), mySize(-1) {}
  ~MinizipArchive() override { unzClose(myArchive); }

  bool nextEntry() override {
    mySize = -1;
    int status = myIndex < 0 ? unzGoToFirstFile(myArchive) : unzGoToNextFile(myArchive);
    myIndex++;
    return status == UNZ_OK;
  }

  // The name is asked for its length first: minizip leaves a name that
  // fills the buffer without its terminator.
  bool describeEntry(KString* op_name, long long* op_size) override {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(myArchive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    KVector<char> name(static_cast<int>(info.size_filename) + 1);
    if (unzGetCurrentFileInfo64(myArchive, &info, name.data(), info.size_filename + 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
      return false;
    }
    name.data()[info.size_filename] = 0;
    *op_name = KString(name.data());
    mySize = info.uncompressed_size <= 0x7fffffff ? static_cast<long long>(info.uncompressed_size) : -1;
    *op_size = static_cast<long long>(info.uncompressed_size);
    return true;
  }

  bool readEntry(KVector<unsigned char>* op_bytes) override {
    // An entry declared beyond the int range is no class file this reads.
    if (mySize < 0) {
      return false;
    }
    // unzipEntryToVector finds the entry by its index; the walk goes on from
    // there, which is where it stood.
    return unzipEntryToVector(myArchive, static_cast<int>(mySize), myIndex, op_bytes);
  }

 private:
  unzFile myArchive;
  int myIndex;
  long long mySize;  // of the described entry; -1 before or when too large
};

}  // namespace

namespace {

// minizip opens the archive through this, so the stream it reads is the one
// whose file was checked to be regular; its other functions are the stock
// ones for a FILE*.
voidpf openCheckedFile(voidpf opaque, const void* filename, int /*mode: always reading*/) {
  return openRegularFile(KString(static_cast<const char*>(filename)), "rb", static_cast<FileRefusal*>(opaque));
}

}  // namespace

ProbeArchive* ProbeArchive::open(const KString& path, FileRefusal* op_refusal) {
  KASSERT(op_refusal);
  *op_refusal = FileRefusal::kCannotOpen;
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = openCheckedFile;
  functions.opaque = op_refusal;
  unzFile archive = unzOpen2_64(path.c_str(), &functions);
  return archive == nullptr ? nullptr : new MinizipArchive(archive);
}

bool unzipEntryToVector(unzFile archive, int size, int index, KVector<unsigned char>* op_bytes) {
  KASSERT(op_bytes);
  if (archive == nullptr || size < 0 || !goToEntry(archive, index) || unzOpenCurrentFile(archive) != UNZ_OK) {
    return false;
  }
  int start = op_bytes->size();
  unsigned char piece[READ_PIECE];
  bool ok = true;
  for (;;) {
    int n = unzReadCurrentFile(archive, piece, READ_PIECE);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) {
      break;
    }
    for (int i = 0; i < n; i++) {
      op_bytes->add(piece[i]);
    }
    // More than the archive announced: a damaged or hostile entry, which
    // must not grow the vector on and on.
    if (op_bytes->size() - start > size) {
      ok = false;
      break;
    }
  }
  // The close is where minizip compares the checksum of what was read.
  ok = unzCloseCurrentFile(archive) == UNZ_OK && ok;
  return ok && op_bytes->size() - start == size;
}
