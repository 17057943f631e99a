/*
 * Runs one class through the class-load hook's steps (native wrapping, then the matching probes,
 * then the tracing, allocation and J2EE pass), sorts the outcome into the totals, and checks that
 * a changed class writes, parses again and has decodable frames before it is written out.
 * CountingProvider hands out method ids from a static counter, so ids keep rising across every
 * class of a run. applyProbes tells which methods a probe rewrote by comparing code lengths taken
 * before and after the probes. writeClassFile places each output below the output directory by the
 * class's visited name.
 */
#include "InstrumentMode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/StackMapFrames.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/NativeMethodWrapper.h"
#include "instrumentation/ProbeInstrumenter.h"
#include "probes/ProbeDescriptor.h"
#include "foundation/TextUtils.h"

namespace {

// Method ids without a profiling database: a running number.
class CountingProvider : public MethodIDProvider {
 public:
  explicit CountingProvider(FILE* ids) : myIds(ids) {}
  int getMethodID(const char* className, const char* methodName, const char* descriptor) const override {
    ourNext++;
    if (myIds != nullptr) {
      fprintf(myIds, "%d %s %s %s\n", ourNext, className, methodName, descriptor);
    }
    return ourNext;
  }
  // Counts each method the tracing pass reports; the arguments are ignored. The count is mutable
  // because the override is const, and it is read once the pass is done.
  void addMethodFlags(int, int) const override { myEdited++; }
  // Ids run on across classes, from just below 65536 so that both halves of
  // an id are exercised.
  static int ourNext;
  FILE* myIds;
  mutable long myEdited = 0;
};

// The first id handed out is 65526, and the eleventh is 65536.
int CountingProvider::ourNext = 65525;

// Creates every prefix that ends before a '/', then the whole path, so "out/a/b" makes "out",
// "out/a" and "out/a/b". An existing directory is accepted. Starting at 1 skips the empty prefix
// of an absolute path, and an empty path returns true.
bool makeDirectories(const std::string& path) {
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  return true;
}

// Under the output directory, a class keeps the place it had below the
// visited directory (so a jimage extract keeps its module directories), or
// its entry name in a jar.
void writeClassFile(const InstrumentOptions& options, const std::string& name, const KVector<unsigned char>& bytes) {
  // "lib.jar!com/A.class" becomes "com/A.class"; a path under the root loses the root prefix and
  // then its leading slashes.
  std::string relative = name;
  size_t bang = name.find('!');
  if (bang != std::string::npos) {
    relative = name.substr(bang + 1);
  } else if (name.compare(0, options.root.size(), options.root) == 0) {
    relative = name.substr(options.root.size());
  }
  while (!relative.empty() && relative[0] == '/') {
    relative.erase(0, 1);
  }
  std::string path = options.outputDirectory + "/" + relative;
  // A '/' is always found, since one is joined in on the line above.
  size_t slash = path.rfind('/');
  if (!makeDirectories(path.substr(0, slash))) {
    // Write errors are printed only; the totals do not change.
    printf("ERROR cannot create the directory of %s\n", path.c_str());
    return;
  }
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    printf("ERROR cannot write %s\n", path.c_str());
    return;
  }
  if (fwrite(bytes.data(), 1, (size_t)bytes.size(), file) != (size_t)bytes.size()) {
    printf("ERROR cannot write %s\n", path.c_str());
  }
  if (fclose(file) != 0) {
    printf("ERROR cannot write %s\n", path.c_str());
  }
}

// The probe step of the class-load hook: every probe whose class patterns
// match the class's dotted name, except on the probe's own class.
bool applyProbes(ClassFile* classFile, const InstrumentOptions& options, InstrumentTotals& totals) {
  if (options.probes.empty()) {
    return false;
  }
  const KVector<MethodInfo*>& methods = classFile->getMethods();
  // Lengths are taken before any probe runs, with -1 for a method without code, so that changed
  // methods can be found afterwards.
  std::vector<int> lengths;
  for (int m = 0; m < methods.size(); m++) {
    const CodeAttribute* code = methods.get(m)->getCodeAttribute();
    lengths.push_back(code != nullptr ? code->getCodeLength() : -1);
  }
  KString dottedName = classFile->getSignature();
  dottedName.replace('/', '.');
  bool changed = false;
  for (const ProbeDescriptor* probe : options.probes) {
    if (probe->myClassName == classFile->getSignature()) {
      continue;
    }
    // The indices of the probe's class patterns that match this class, handed to the probe
    // rewrite.
    KVector<int> matching(4);
    for (int k = 0; k < probe->myPatternClasses.size(); k++) {
      if (wildcardMatch(probe->myPatternClasses.get(k).c_str(), dottedName.c_str())) {
        matching.add(k);
      }
    }
    if (!matching.empty() && instrumentClassByProbeDescriptor(probe, &matching, classFile)) {
      changed = true;
    }
  }
  long probed = 0;
  for (int m = 0; m < methods.size(); m++) {
    const CodeAttribute* code = methods.get(m)->getCodeAttribute();
    // A method counts as probed only when its code length changed.
    if (code != nullptr && code->getCodeLength() != lengths[(size_t)m]) {
      probed++;
    }
  }
  totals.probedMethods += probed;
  if (probed > 0) {
    totals.probedClasses++;
  }
  return changed;
}

}  // namespace

void instrumentOne(const std::string& name, const std::vector<unsigned char>& bytes, const InstrumentOptions& options,
                   InstrumentTotals& totals) {
  totals.classes++;
  totals.inputBytes += (long)bytes.size();
  // Input without the class-file magic number is counted and skipped without parsing.
  if (bytes.size() < 4 || bytes[0] != 0xCA || bytes[1] != 0xFE || bytes[2] != 0xBA || bytes[3] != 0xBE) {
    totals.notClassFiles++;
    return;
  }
  KVector<unsigned char> input(bytes.data(), (int)bytes.size());
  DataInput in(input);
  KString error;
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, &error));
  if (classFile == nullptr) {
    totals.parseFailures++;
    if (!options.quiet) {
      printf("SKIP %s: %s\n", name.c_str(), error.c_str());
    }
    return;
  }
  bool changed = false;
  // As the class-load hook does: an interface gets the tracing and
  // allocation pass alone (it declares no natives; probes stay with classes).
  const bool isInterface = (classFile->getAccessFlags() & ClassFile::ACC_INTERFACE) != 0;
  {
    // An interface and a probes-only run skip the wrapping. The steps run in the hook's order
    // because each sees the code the one before produced.
    bool wrapped = !isInterface && !options.probesOnly && wrapNativeMethods(classFile.get());
    if (wrapped) {
      totals.nativesWrapped++;
    }
    bool probed = !isInterface && applyProbes(classFile.get(), options, totals);
    bool edited = false;
    if (!options.probesOnly) {
      // A fresh provider per class keeps the edit count per class, while the static counter keeps
      // the ids running on.
      CountingProvider provider(options.ids);
      edited = instrumentForTracingAllocationJ2EE(&provider, classFile.get(), true, true, true);
      totals.methodsEdited += provider.myEdited;
    }
    changed = wrapped || probed || edited;
  }
  KVector<unsigned char> output(4096);
  if (!changed) {
    totals.unchanged++;
    // An unchanged class is written only with writeUnchanged, and a failed write here is neither
    // counted nor printed.
    if (!options.outputDirectory.empty() && options.writeUnchanged) {
      DataOutput out(output);
      if (classFile->writeClass(out)) {
        writeClassFile(options, name, output);
      }
    }
    return;
  }
  DataOutput out(output);
  if (!classFile->writeClass(out)) {
    totals.failures++;
    printf("FAIL %s: the instrumented class cannot be written\n", name.c_str());
    return;
  }
  // The result must read back, frames included.
  DataInput again(output);
  std::unique_ptr<ClassFile> reread(ClassFile::parse(again, &error));
  if (reread == nullptr) {
    totals.failures++;
    printf("FAIL %s: the instrumented class does not parse: %s\n", name.c_str(), error.c_str());
    return;
  }
  // The first method whose frames fail to decode ends the check, so the class is counted as a
  // single failure and is not written.
  for (int m = 0; m < reread->getMethods().size(); m++) {
    std::vector<StackMapFrame> frames;
    const MethodInfo& method = *reread->getMethods().get(m);
    if (!StackMapFrames::decodeMethod(*reread, method, frames, &error)) {
      totals.failures++;
      printf("FAIL %s: frames of %s%s do not decode: %s\n", name.c_str(), method.getName().c_str(),
             method.getDescriptor().c_str(), error.c_str());
      return;
    }
  }
  totals.instrumented++;
  totals.outputBytes += output.size();
  if (!options.outputDirectory.empty()) {
    writeClassFile(options, name, output);
  }
}
