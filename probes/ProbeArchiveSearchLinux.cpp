#include "probes/ProbeArchiveSearch.h"

#include <memory>

#include "probes/ProbeUnzip.h"

namespace {

struct ArchiveCloser {
  void operator()(void* archive) const { unzClose(archive); }
};

const int READ_PIECE = 1024;

// The entry's stored name, whatever its length; false when the archive
// cannot describe the entry.
bool currentEntry(unzFile archive, KString* op_name, unz_file_info64* op_info) {
  if (unzGetCurrentFileInfo64(archive, op_info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  KVector<char> name(static_cast<int>(op_info->size_filename) + 1);
  if (unzGetCurrentFileInfo64(archive, op_info, name.data(), op_info->size_filename + 1, nullptr, 0, nullptr, 0) !=
      UNZ_OK) {
    return false;
  }
  name.data()[op_info->size_filename] = 0;
  *op_name = KString(name.data());
  return true;
}

bool goToEntry(unzFile archive, int index) {
  int status = unzGoToFirstFile(archive);
  for (int i = 0; i < index && status == UNZ_OK; i++) {
    status = unzGoToNextFile(archive);
  }
  return status == UNZ_OK;
}

}  // namespace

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

void searchProbeArchive(const KString& path, const KVectorSafe<KString>& remaining, PROBE_STATUS status,
                        ProbeCreationResult* result, KVectorSafe<KString>* op_found) {
  KASSERT(result);
  KASSERT(op_found);
  std::unique_ptr<void, ArchiveCloser> archive(unzOpen64(path.c_str()));
  if (archive == nullptr) {
    return;
  }
  KVectorSafe<KString> internalNames(10);
  for (int n = 0; n < remaining.size(); n++) {
    KString name = remaining.get(n);
    internalNames.add(name.replace('.', '/'));
  }
  int entry = 0;
  for (int more = unzGoToFirstFile(archive.get()); more == UNZ_OK; more = unzGoToNextFile(archive.get()), entry++) {
    KString name;
    unz_file_info64 info;
    if (!currentEntry(archive.get(), &name, &info) || !name.endsWith(".class")) {
      continue;
    }
    // An entry that belongs to several names (a class and, named as well,
    // its nested class) is read once.
    bool read = false;
    for (int n = 0; n < internalNames.size(); n++) {
      const KString& internalName = internalNames.get(n);
      if (name == internalName + ".class") {
        if (op_found->find(remaining.get(n)) < 0) {
          op_found->add(remaining.get(n));
        }
        read = true;
      } else if (name.startsWith((internalName + "$").c_str())) {
        read = true;
      }
    }
    if (!read) {
      continue;
    }
    KVector<unsigned char> bytes(READ_PIECE);
    bool complete = info.uncompressed_size <= 0x7fffffff &&
                    unzipEntryToVector(archive.get(), static_cast<int>(info.uncompressed_size), entry, &bytes);
    // unzipEntryToVector moved to the entry by its index; the walk goes on
    // from there, so it must still stand on this entry.
    if (complete) {
      Probes::createProbeDescriptor(&bytes, status, result);
    } else {
      result->addError(KString("unzip failed: ") + name + " in " + path);
    }
  }
}
