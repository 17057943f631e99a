#include <cstdio>
#include <memory>

#include "foundation/FileSearch.h"
#include "foundation/FileUtils.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "probes/ProbeArchiveSearch.h"
#include "probes/Probes.h"

namespace {

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Only regular files are read: a FIFO or device named like a class file
// would block or never end.
bool readClassFile(const KString& path, KVector<unsigned char>* op_bytes) {
  FileRefusal refusal = FileRefusal::kNone;
  std::unique_ptr<FILE, FileCloser> file(openRegularFile(path, "rb", &refusal));
  if (file == nullptr) {
    return false;
  }
  readFile(file.get(), op_bytes);
  return std::ferror(file.get()) == 0;
}

// Reads the named classes found in one directory; the names found leave
// remaining.
void searchDirectory(const KString& directory, KVectorSafe<KString>* remaining, PROBE_STATUS status,
                     ProbeCreationResult* result) {
  KVectorSafe<KString> notFound(10);
  for (int n = 0; n < remaining->size(); n++) {
    KVectorSafe<KString> files(10);
    FileSearch::findClasses(directory, remaining->get(n), &files);
    if (files.empty()) {
      notFound.add(remaining->get(n));
      continue;
    }
    for (int f = 0; f < files.size(); f++) {
      KVector<unsigned char> bytes(1024);
      if (readClassFile(files.get(f), &bytes)) {
        Probes::createProbeDescriptor(&bytes, status, result);
      } else {
        result->addError(KString("failed to read ") + files.get(f));
      }
    }
  }
  *remaining = notFound;
}

bool isClassOrNested(const KString& name, const KString& requested) {
  return name == requested || name.startsWith((requested + "$").c_str());
}

// A requested class is satisfied when it, or a class nested in it, gave a
// probe; otherwise the classes read for it are listed.
void checkProbesFound(const KVectorSafe<KString>& classNames, ProbeCreationResult* result) {
  for (int n = 0; n < classNames.size(); n++) {
    KString internalName = classNames.get(n);
    internalName.replace('.', '/');
    bool satisfied = false;
    for (int d = 0; d < result->myDescriptors.size() && !satisfied; d++) {
      satisfied = isClassOrNested(result->myDescriptors.get(d)->myClassName, internalName);
    }
    if (satisfied) {
      continue;
    }
    KString scanned;
    for (int s = 0; s < result->myScannedClasses.size(); s++) {
      if (isClassOrNested(result->myScannedClasses.get(s), classNames.get(n))) {
        scanned += scanned.empty() ? "" : ", ";
        scanned += result->myScannedClasses.get(s);
      }
    }
    result->addError(KString("no probes found among these classes: ") + scanned);
  }
}

}  // namespace

bool Probes::acceptsClassPathElement(const KString& path) {
  if (pathKind(path) != PathKind::kOther) {
    return true;
  }
  Logger::message(KString("probe class path element ") + Logger::asOneLine(path) +
                  " skipped: it is neither a directory nor a regular file");
  return false;
}

void Probes::createProbeDescriptors(const KVectorSafe<KString>* classNames, PROBE_STATUS status,
                                    ProbeCreationResult* result) {
  KASSERT(classNames);
  KASSERT(result);
  // The class path grows only in the Core native that adds probe paths,
  // under the probe natives' registration lock (CoreProbeNatives.cpp), which
  // the native calling this holds too; the search works on a copy.
  KVectorSafe<KString> elements(10);
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    elements = ourProbeClassPathElements;
  }
  // A name asked for twice is looked up (and reported) once.
  KVectorSafe<KString> requested(10);
  for (int n = 0; n < classNames->size(); n++) {
    if (requested.find(classNames->get(n)) < 0) {
      requested.add(classNames->get(n));
    }
  }
  KVectorSafe<KString> remaining(10);
  remaining = requested;
  for (int e = 0; e < elements.size() && !remaining.empty(); e++) {
    const KString& element = elements.get(e);
    if (FileSearch::isDirectory(element)) {
      searchDirectory(element, &remaining, status, result);
      continue;
    }
    KVectorSafe<KString> found(10);
    searchProbeArchive(element, remaining, status, result, &found);
    KVectorSafe<KString> notFound(10);
    for (int n = 0; n < remaining.size(); n++) {
      if (found.find(remaining.get(n)) < 0) {
        notFound.add(remaining.get(n));
      }
    }
    remaining = notFound;
  }
  for (int n = 0; n < remaining.size(); n++) {
    result->addError(remaining.get(n), KString("class not found"));
    result->myClassesNotFound.add(remaining.get(n));
  }
  if (!result->isOK() || requested.empty()) {
    return;
  }
  checkProbesFound(requested, result);
}
