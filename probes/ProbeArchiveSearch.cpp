#include "probes/ProbeArchiveSearch.h"

#include <memory>

#include "foundation/Logger.h"
#include "probes/ProbeArchive.h"

void searchProbeArchive(const KString& path, const KVectorSafe<KString>& remaining, PROBE_STATUS status,
                        ProbeCreationResult* result, KVectorSafe<KString>* op_found) {
  KASSERT(result);
  KASSERT(op_found);
  FileRefusal refusal = FileRefusal::kNone;
  std::unique_ptr<ProbeArchive> archive(ProbeArchive::open(path, &refusal));
  if (archive == nullptr) {
    // Anything but a regular file is skipped without a read, which could
    // wait for ever (a FIFO) or never end (a device); no archive at all is
    // an element without entries, as always.
    if (refusal == FileRefusal::kNotRegularFile) {
      Logger::message(KString("probe class path element ") + Logger::asOneLine(path) +
                      " skipped: it is not a regular file");
    }
    return;
  }
  KVectorSafe<KString> internalNames(10);
  for (int n = 0; n < remaining.size(); n++) {
    KString name = remaining.get(n);
    internalNames.add(name.replace('.', '/'));
  }
  while (archive->nextEntry()) {
    KString name;
    long long size = 0;
    if (!archive->describeEntry(&name, &size) || !name.endsWith(".class")) {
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
    KVector<unsigned char> bytes(1024);
    if (archive->readEntry(&bytes)) {
      Probes::createProbeDescriptor(&bytes, status, result);
    } else {
      result->addError(KString("unzip failed: ") + name + " in " + path);
    }
  }
}
