// The archives of the probe class path without minizip: ZipReader over a
// regular file (openRegularFile: a pipe or device is refused, not read).

#include <cstdio>

#include "platform/windows/probes/ZipReader.h"
#include "probes/ProbeArchive.h"

namespace {

class ZipReaderArchive : public ProbeArchive {
 public:
  explicit ZipReaderArchive(FILE* file) : myReader(file), myIndex(-1) {}
  bool isOpen() const { return myReader.isOpen(); }
  bool nextEntry() override { return ++myIndex < myReader.entryCount(); }
  bool describeEntry(KString* op_name, long long* op_size) override {
    return myReader.describe(myIndex, op_name, op_size);
  }
  bool readEntry(KVector<unsigned char>* op_bytes) override { return myReader.read(myIndex, op_bytes); }

 private:
  ZipReader myReader;
  int myIndex;
};

}  // namespace

ProbeArchive* ProbeArchive::open(const KString& path, FileRefusal* op_refusal) {
  FILE* file = openRegularFile(path, "rb", op_refusal);
  if (file == nullptr) {
    return nullptr;
  }
  ZipReaderArchive* archive = new ZipReaderArchive(file);
  if (!archive->isOpen()) {
    delete archive;
    return nullptr;
  }
  return archive;
}
