// libFuzzer target for the class-file model: parse -> write -> parse.
//
// Whatever the bytes, parsing must either fail with a reason or give a
// model that writes, parses again and writes the same bytes again; the
// readers of a parsed model (descriptors, annotations, stack-map frames)
// must stay inside their data. The same bytes as a probe class give a
// descriptor or messages, never an assertion. Sanitizers catch everything
// else.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/FrameSimulator.h"
#include "classfile/StackMapFrames.h"
#include "probes/Probes.h"

namespace {

void require(bool condition) {
  if (!condition) {
    abort();
  }
}

void exerciseReaders(ClassFile& classFile) {
  KVectorSafe<KString> strings(8);
  classFile.fillMethodPatterns(&strings);
  classFile.getSignature();
  classFile.getSuperClassSignature();
  const KVector<MethodInfo*>& methods = classFile.getMethods();
  for (int m = 0; m < methods.size(); m++) {
    MethodInfo& method = *methods.get(m);
    method.getParameterTypes(strings);
    method.getReturnType();
    method.fillExceptions(&strings);
    KVector<CallbackParameter> parameters(4);
    for (int p = 0; p < 3; p++) {
      method.fillCallbackParameters(&parameters, p);
    }
    CodeAttribute* code = method.getCodeAttribute();
    if (code == nullptr) {
      continue;
    }
    const StackMapTableAttribute* table = code->getStackMapTable();
    std::vector<StackMapFrame> frames;
    if (table != nullptr &&
        !StackMapFrames::decode(classFile, method, table->getBytes(), table->getAttributeLength(), frames, nullptr)) {
      continue;
    }
    // The frame simulator follows whatever code and frames it is given, or
    // fails; it never reads outside them.
    FrameSimulator simulator(classFile, method, frames);
    simulator.checkAll();
    // Queries behind the walk's position restart at earlier frames.
    std::vector<int> starts;
    for (int offset = 0, length = 1; offset < code->getCodeLength() && length > 0 && starts.size() < 200;
         offset += length) {
      starts.push_back(offset);
      length = FrameSimulator::instructionLength(code->getCode(), code->getCodeLength(), offset);
    }
    FrameSimulator backward(classFile, method, frames);
    StackMapFrame frame;
    for (size_t i = starts.size(); i-- > 0;) {
      backward.frameAt(starts[i], frame);
      backward.frameAfter(starts[i], frame);
    }
    if (table == nullptr) {
      continue;
    }
    KVector<unsigned char> encoded(64);
    if (StackMapFrames::encode(classFile, method, frames, encoded)) {
      std::vector<StackMapFrame> again;
      require(StackMapFrames::decode(classFile, method, encoded.data(), encoded.size(), again, nullptr));
      require(again == frames);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) {
    return 0;
  }
  KVector<unsigned char> input(data, (int)size);
  {
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&input, PROBE_NEW, &result);
    if (result.isOK()) {
      result.myDescriptors.deleteContent();  // no registry takes them here
    }
  }
  DataInput in(input);
  ClassFile* classFile = ClassFile::parse(in, nullptr);
  if (classFile == nullptr) {
    return 0;
  }
  KVector<unsigned char> first(4096);
  DataOutput out(first);
  bool written = classFile->writeClass(out);
  if (written) {
    DataInput again(first);
    KString error;
    ClassFile* reparsed = ClassFile::parse(again, &error);
    require(reparsed != nullptr);
    KVector<unsigned char> second(4096);
    DataOutput out2(second);
    require(reparsed->writeClass(out2));
    require(!(first != second));
    delete reparsed;
  }
  exerciseReaders(*classFile);
  delete classFile;
  return 0;
}
