// classfile-roundtrip: parses and writes back every class file found in the
// given directories, jars and class files, and reports every class whose
// output differs from its input, every parse failure and the totals. With
// --frames it also decodes and re-encodes every StackMapTable and follows
// every method of a class verified by its frames with FrameSimulator.
//
//   classfile-roundtrip [--frames] [--quiet] <dir|jar|class>...
//
// Exit status 0 when every class came back identical (frames included).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClassCorpus.h"
#include "InstrumentMode.h"
#include "classfile/ClassFile.h"
#include "classfile/FrameSimulator.h"
#include "classfile/StackMapFrames.h"
#include "probes/ProbeCreationResult.h"
#include "probes/ProbeDescriptor.h"
#include "probes/Probes.h"

namespace {

struct Totals {
  long classes = 0;
  long bytes = 0;
  long notClassFiles = 0;
  long failures = 0;
  long differences = 0;
  long tables = 0;
  long frames = 0;
  long tablesByteEqual = 0;
  long frameFailures = 0;
  long simulated = 0;
};

// Follows every method of a class the verifier checks by its frames the way
// the passes do (FrameSimulator): each must be followed to its end without
// a complaint, which checks the simulator against javac and other compilers.
bool simulate(const ClassFile& classFile, const MethodInfo& method, const std::vector<StackMapFrame>& frames,
              Totals& totals, KString* op_error) {
  if (classFile.getMajorVersion() < 51 || method.getCodeAttribute() == nullptr) {
    return true;
  }
  totals.simulated++;
  FrameSimulator simulator(classFile, method, frames);
  if (simulator.checkAll()) {
    return true;
  }
  *op_error = KString("simulation: ") + simulator.getError();
  return false;
}

// Decodes, re-encodes and decodes again every StackMapTable of the class.
// Frames must survive the round trip; the bytes are expected to be equal
// where the original used the forms javac chooses.
void checkFrames(const std::string& name, ClassFile& classFile, Totals& totals, bool quiet) {
  const KVector<MethodInfo*>& methods = classFile.getMethods();
  for (int m = 0; m < methods.size(); m++) {
    const MethodInfo& method = *methods.get(m);
    const CodeAttribute* code = method.getCodeAttribute();
    const StackMapTableAttribute* table = code != nullptr ? code->getStackMapTable() : nullptr;
    if (table == nullptr) {
      KString error;
      if (!simulate(classFile, method, std::vector<StackMapFrame>(), totals, &error)) {
        totals.frameFailures++;
        if (!quiet) {
          printf("FRAMES %s %s%s: %s\n", name.c_str(), method.getName().c_str(), method.getDescriptor().c_str(),
                 error.c_str());
        }
      }
      continue;
    }
    totals.tables++;
    std::vector<StackMapFrame> frames;
    KString error;
    bool ok = StackMapFrames::decode(classFile, method, table->getBytes(), table->getAttributeLength(), frames, &error);
    std::vector<StackMapFrame> again;
    KVector<unsigned char> encoded(256);
    if (ok && !StackMapFrames::encode(classFile, method, frames, encoded)) {
      ok = false;
      error = "cannot encode the decoded frames";
    }
    if (ok && !StackMapFrames::decode(classFile, method, encoded.data(), encoded.size(), again, &error)) {
      ok = false;
    }
    if (ok && again != frames) {
      ok = false;
      error = "re-encoded frames differ";
    }
    if (ok) {
      ok = simulate(classFile, method, frames, totals, &error);
    }
    if (!ok) {
      totals.frameFailures++;
      if (!quiet) {
        printf("FRAMES %s %s%s: %s\n", name.c_str(), method.getName().c_str(), method.getDescriptor().c_str(),
               error.c_str());
      }
      continue;
    }
    totals.frames += (long)frames.size();
    if (encoded.size() == table->getAttributeLength() &&
        memcmp(encoded.data(), table->getBytes(), (size_t)encoded.size()) == 0) {
      totals.tablesByteEqual++;
    }
  }
}

void roundTrip(const std::string& name, const std::vector<unsigned char>& bytes, bool frames, bool quiet,
               Totals& totals) {
  totals.classes++;
  totals.bytes += (long)bytes.size();
  if (bytes.size() < 4 || bytes[0] != 0xCA || bytes[1] != 0xFE || bytes[2] != 0xBA || bytes[3] != 0xBE) {
    // The class-load hook never parses these either.
    totals.notClassFiles++;
    if (!quiet) {
      printf("SKIP %s: not a class file\n", name.c_str());
    }
    return;
  }
  KVector<unsigned char> input(bytes.data(), (int)bytes.size());
  DataInput in(input);
  KString error;
  ClassFile* classFile = ClassFile::parse(in, &error);
  if (classFile == nullptr) {
    totals.failures++;
    printf("FAIL %s: %s\n", name.c_str(), error.c_str());
    return;
  }
  KVector<unsigned char> output(4096);
  DataOutput out(output);
  bool written = classFile->writeClass(out);
  // Version 50 is written as 49 on purpose.
  std::vector<unsigned char> expected(bytes);
  if (expected.size() >= 8 && expected[6] == 0 && expected[7] == 50) {
    expected[7] = 49;
  }
  size_t common = std::min(expected.size(), (size_t)output.size());
  size_t first = 0;
  while (first < common && expected[first] == output.data()[first]) {
    first++;
  }
  if (!written || first != expected.size() || expected.size() != (size_t)output.size()) {
    totals.differences++;
    printf("DIFF %s: %s (input %zu bytes, output %d bytes, first difference at byte %zu)\n", name.c_str(),
           written ? "output differs" : "not writable", expected.size(), output.size(), first);
  }
  if (frames) {
    checkFrames(name, *classFile, totals, quiet);
  }
  delete classFile;
}

// Probe descriptors from every class file under path, as a registration by
// bytecode makes them. False (messages printed) when the probes are not OK.
bool loadProbes(const std::string& path, ProbeCreationResult& result) {
  std::string error;
  auto visitor = [&](const std::string&, const std::vector<unsigned char>& bytes) {
    KVector<unsigned char> classBytes(bytes.data(), (int)bytes.size());
    Probes::createProbeDescriptor(&classBytes, PROBE_ACTIVE, &result);
  };
  if (!ClassCorpus::visit(path, visitor, &error)) {
    fprintf(stderr, "cannot read probes at %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  if (!result.getAllMessages().empty()) {
    fprintf(stderr, "%s\n", result.getAllMessages().c_str());
  }
  return result.isOK();
}

}  // namespace

int main(int argc, char** argv) {
  bool frames = false;
  bool quiet = false;
  bool instrument = false;
  InstrumentOptions instrumentOptions;
  std::vector<std::string> paths;
  ProbeCreationResult probes(false);
  // A registry would take over an OK result's descriptors; this tool has none,
  // so it deletes them itself on every way out of main.
  struct DescriptorOwner {
    ProbeCreationResult& result;
    ~DescriptorOwner() {
      if (result.isOK()) {
        result.myDescriptors.deleteContent();
      }
    }
  } descriptorOwner{probes};
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--instrument") == 0) {
      instrument = true;
    } else if (strncmp(argv[i], "--probe=", 8) == 0) {
      if (!loadProbes(argv[i] + 8, probes)) {
        return 2;
      }
    } else if (strcmp(argv[i], "--probes-only") == 0) {
      instrumentOptions.probesOnly = true;
    } else if (strncmp(argv[i], "--out=", 6) == 0) {
      instrumentOptions.outputDirectory = argv[i] + 6;
    } else if (strncmp(argv[i], "--ids=", 6) == 0) {
      instrumentOptions.ids = fopen(argv[i] + 6, "w");
      if (instrumentOptions.ids == nullptr) {
        fprintf(stderr, "cannot write %s\n", argv[i] + 6);
        return 2;
      }
    } else if (strcmp(argv[i], "--all") == 0) {
      instrumentOptions.writeUnchanged = true;
    } else if (strcmp(argv[i], "--frames") == 0) {
      frames = true;
    } else if (strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    fprintf(stderr,
            "usage: classfile-roundtrip [--frames] [--quiet] <dir|jar|class>...\n"
            "       classfile-roundtrip --instrument [--quiet] [--out=<dir>] [--all] [--probe=<dir|jar|class>]...\n"
            "                           [--probes-only] <dir|jar|class>...\n");
    return 2;
  }
  if (instrument) {
    instrumentOptions.quiet = quiet;
    for (int i = 0; i < probes.myDescriptors.size(); i++) {
      instrumentOptions.probes.push_back(probes.myDescriptors.get(i));
    }
    InstrumentTotals totals;
    bool readable = true;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
      std::string error;
      instrumentOptions.root = path;
      auto visitor = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        instrumentOne(name, bytes, instrumentOptions, totals);
      };
      if (!ClassCorpus::visit(path, visitor, &error)) {
        printf("ERROR %s\n", error.c_str());
        readable = false;
      }
    }
    if (instrumentOptions.ids != nullptr && fclose(instrumentOptions.ids) != 0) {
      readable = false;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("classes %ld (%ld bytes), not class files %ld, unreadable %ld, instrumented %ld (%ld methods, %ld with "
           "wrapped natives, %ld bytes), unchanged %ld, failures %ld, %.2f s\n",
           totals.classes, totals.inputBytes, totals.notClassFiles, totals.parseFailures, totals.instrumented,
           totals.methodsEdited, totals.nativesWrapped, totals.outputBytes, totals.unchanged, totals.failures, seconds);
    if (!instrumentOptions.probes.empty()) {
      printf("probes %d: %ld classes, %ld methods rewritten\n", (int)instrumentOptions.probes.size(),
             totals.probedClasses, totals.probedMethods);
    }
    return readable && totals.failures == 0 ? 0 : 1;
  }
  Totals totals;
  bool readable = true;
  auto start = std::chrono::steady_clock::now();
  for (const std::string& path : paths) {
    std::string error;
    auto visitor = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
      roundTrip(name, bytes, frames, quiet, totals);
    };
    if (!ClassCorpus::visit(path, visitor, &error)) {
      printf("ERROR %s\n", error.c_str());
      readable = false;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("classes %ld, bytes %ld, not class files %ld, parse failures %ld, differences %ld", totals.classes,
         totals.bytes, totals.notClassFiles, totals.failures, totals.differences);
  if (frames) {
    printf(", stack-map tables %ld (%ld frames, %ld byte-identical after re-encoding), methods simulated %ld, "
           "frame failures %ld",
           totals.tables, totals.frames, totals.tablesByteEqual, totals.simulated, totals.frameFailures);
  }
  printf(", %.2f s\n", seconds);
  bool clean = readable && totals.failures == 0 && totals.differences == 0 && totals.frameFailures == 0;
  return clean ? 0 : 1;
}
