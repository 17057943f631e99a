// libFuzzer target for what the agent does with class bytes from outside.
//
// The bytes as a class file: parsing must either fail with a reason or give
// a model that writes, parses again and writes the same bytes again; the
// readers of a parsed model (descriptors, annotations, stack-map frames)
// must stay inside their data. Then every step of the class-load hook runs
// on a fresh model (native wrapping, a probe on every method, the tracing,
// allocation and J2EE passes): what it writes must read back, a class
// whose texts and names the VM accepts must stay so, and native wrapping
// must leave the serialVersionUID a class that may be Serializable had.
//
// The bytes as a probe class: a descriptor or messages, never an
// assertion; a probe that is accepted is applied to every method of a fixed
// class, which must then still read back with nothing the VM refuses.
//
// Sanitizers catch everything else.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/FrameSimulator.h"
#include "classfile/LegalNames.h"
#include "classfile/SerialVersionUID.h"
#include "classfile/SimpleAttributes.h"
#include "classfile/StackMapFrames.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/NativeMethodWrapper.h"
#include "instrumentation/ProbeInstrumenter.h"
#include "probes/Probes.h"

namespace {

// Stops the run with the broken promise named, so a crash file says what it
// shows.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "classfile_fuzz: %s\n", what);
    abort();
  }
}

class FixedIds : public MethodIDProvider {
 public:
  int getMethodID(const char*, const char*, const char*) const override { return 0x12345; }
  void addMethodFlags(int, int) const override {}
};

KVector<CallbackParameter>* parameters(std::initializer_list<CallbackParameter> list) {
  KVector<CallbackParameter>* vector = new KVector<CallbackParameter>(4);
  for (const CallbackParameter& p : list) {
    vector->add(p);
  }
  return vector;
}

// Two probes whose patterns select every method: one with every kind of
// callback parameter, one with none. They live as long as the process
// (reachable, so no leak at exit).
const std::vector<ProbeDescriptor*>& everyMethodProbes() {
  static std::vector<ProbeDescriptor*>& probes = *new std::vector<ProbeDescriptor*>();
  if (probes.empty()) {
    KVectorSafe<KString> none(1);
    ProbeDescriptor* rich = new ProbeDescriptor(
        "fuzz/RichProbe", "([Ljava/lang/Object;)J", "(Ljava/lang/Object;Ljava/lang/Object;J)V",
        "(Ljava/lang/Throwable;Ljava/lang/Object;)V", parameters({CallbackParameter(Params, -1)}),
        parameters({CallbackParameter(This, -1), CallbackParameter(ReturnValue, -1),
                    CallbackParameter(OnEnterResult, -1)}),
        parameters({CallbackParameter(ThrownException, -1), CallbackParameter(Param, 1)}), true, false, KString(),
        KString(), none);
    ProbeDescriptor* plain =
        new ProbeDescriptor("fuzz/PlainProbe", "()V", "()V", "()V", parameters({}), parameters({}), parameters({}),
                            false, false, KString(), KString(), none);
    for (ProbeDescriptor* probe : {rich, plain}) {
      probe->addMethodPattern("*", "*", "*");
      probes.push_back(probe);
    }
  }
  return probes;
}

bool applyProbe(const ProbeDescriptor* probe, ClassFile* classFile) {
  if (probe->myClassName == classFile->getSignature()) {
    return false;
  }
  KVector<int> matching(4);
  for (int k = 0; k < probe->myPatternClasses.size(); k++) {
    matching.add(k);
  }
  return instrumentClassByProbeDescriptor(probe, &matching, classFile);
}

// The class-load hook's result must read back; when the class it got held
// nothing the VM refuses, neither may the class it hands back.
void checkWritten(const ClassFile& classFile, bool inputLegal) {
  KVector<unsigned char> bytes(4096);
  DataOutput out(bytes);
  if (!classFile.writeClass(out)) {
    return;  // refused as a whole: nothing the format cannot hold is written
  }
  DataInput in(bytes);
  KString error;
  std::unique_ptr<ClassFile> reread(ClassFile::parse(in, &error));
  require(reread != nullptr, ("the written class does not read back: " + error).c_str());
  require(!inputLegal || LegalNames::firstIllegalEntry(reread->getConstantPool(), 1) == 0,
          "an illegal name was written into a class whose names were legal");
}

// Whether the VM's format checks would pass the class's names: its constant
// pool's and those of the fields and methods it declares (a declared
// method's descriptor need not be in any reference). Only for such classes
// must the agent keep every name legal.
bool namesLegal(const ClassFile& classFile) {
  const ConstantPool& pool = classFile.getConstantPool();
  if (LegalNames::firstIllegalEntry(pool, 1) != 0) {
    return false;
  }
  const KVector<FieldInfo*>& fields = classFile.getFields();
  for (int i = 0; i < fields.size(); i++) {
    const FieldInfo* field = fields[i];
    if (!LegalNames::isFieldName(ConstantUtf8Info::textAt(pool, field->getNameIndex())) ||
        !LegalNames::isFieldDescriptor(ConstantUtf8Info::textAt(pool, field->getDescriptorIndex()))) {
      return false;
    }
  }
  const KVector<MethodInfo*>& methods = classFile.getMethods();
  for (int i = 0; i < methods.size(); i++) {
    const MethodInfo* method = methods[i];
    if (!LegalNames::isMethodName(method->getName()) || !LegalNames::isMethodDescriptor(method->getDescriptor())) {
      return false;
    }
  }
  return true;
}

// The value of the class's first field named serialVersionUID when it is
// a Long constant; false otherwise.
bool declaredLongValue(const ClassFile& classFile, int64_t* op_value) {
  const ConstantPool& pool = classFile.getConstantPool();
  for (int i = 0; i < classFile.getFields().size(); i++) {
    const FieldInfo* field = classFile.getFields().get(i);
    if (ConstantUtf8Info::textAt(pool, field->getNameIndex()) != "serialVersionUID") {
      continue;
    }
    for (int a = 0; a < field->getAttributes().size(); a++) {
      const AttributeInfo* attribute = field->getAttributes().get(a);
      if (!attribute->hasName(pool, ConstantValueAttribute::NAME)) {
        continue;
      }
      const int index = static_cast<const ConstantValueAttribute*>(attribute)->getConstantValueIndex();
      const auto* constant =
          static_cast<const ConstantLongInfo*>(ConstantPoolInfo::entryAt(pool, index, ConstantLongInfo::TAG));
      if (constant == nullptr) {
        return false;
      }
      *op_value = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(constant->getHighWord())) << 32) |
                                       static_cast<uint32_t>(constant->getLowWord()));
      return true;
    }
    return false;
  }
  return false;
}

// Wrapping must not change the serialVersionUID of a class that may be
// Serializable and declares none the runtime reads: the wrapped class
// declares the original default value, or still computes to it.
void checkSerialVersionUIDKept(const ClassFile& original, const ClassFile& wrapped) {
  const KString* super = original.getSuperClassSignature();
  int64_t before = 0;
  if (super == nullptr || (*super == "java/lang/Object" && original.getInterfaceCount() == 0) ||
      hasUncheckedSerialVersionUID(original) ||
      declaredSerialVersionUID(original) == DeclaredSerialVersionUID::kInForce ||
      !computeDefaultSerialVersionUID(original, &before)) {
    return;
  }
  int64_t after = 0;
  if (declaredSerialVersionUID(wrapped) == DeclaredSerialVersionUID::kInForce) {
    require(declaredLongValue(wrapped, &after) && after == before,
            "wrapping declared a serialVersionUID other than the class's default");
  } else {
    require(computeDefaultSerialVersionUID(wrapped, &after) && after == before,
            "wrapping changed the class's default serialVersionUID");
  }
}

void runHookSteps(const KVector<unsigned char>& input) {
  DataInput in(input);
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, nullptr));
  if (classFile == nullptr || (classFile->getAccessFlags() & ClassFile::ACC_INTERFACE) != 0) {
    return;
  }
  const bool inputLegal = namesLegal(*classFile);
  bool changed = wrapNativeMethods(classFile.get());
  if (changed) {
    DataInput again(input);
    std::unique_ptr<ClassFile> original(ClassFile::parse(again, nullptr));
    checkSerialVersionUIDKept(*original, *classFile);
  }
  for (const ProbeDescriptor* probe : everyMethodProbes()) {
    changed = applyProbe(probe, classFile.get()) || changed;
  }
  FixedIds ids;
  changed = instrumentForTracingAllocationJ2EE(&ids, classFile.get(), true, true, true) || changed;
  if (changed) {
    checkWritten(*classFile, inputLegal);
  }
}

// A class with methods of several shapes for accepted probes to select:
// static and instance, parameters of every size, a constructor, a loop.
const KVector<unsigned char>& fixedTarget() {
  static KVector<unsigned char> bytes(512);
  if (bytes.size() > 0) {
    return bytes;
  }
  DataOutput out(bytes);
  const char* texts[] = {"fuzz/Target", "java/lang/Object", "<init>", "()V", "Code", "f",
                         "(IJLjava/lang/String;[D)I", "g", "(Ljava/lang/Object;)Ljava/lang/Object;"};
  out.writeInt(0xCAFEBABE);
  out.writeUnsignedShort(0);
  out.writeUnsignedShort(49);  // no frames: the loop needs none
  out.writeUnsignedShort(15);
  for (const char* text : texts) {  // #1 .. #9
    out.writeUnsignedByte(1);
    out.writeUnsignedShort((int)strlen(text));
    out.write(reinterpret_cast<const unsigned char*>(text), (int)strlen(text));
  }
  out.writeUnsignedByte(7), out.writeUnsignedShort(1);                               // #10 this class
  out.writeUnsignedByte(7), out.writeUnsignedShort(2);                               // #11 Object
  out.writeUnsignedByte(12), out.writeUnsignedShort(3), out.writeUnsignedShort(4);   // #12 <init>()V
  out.writeUnsignedByte(10), out.writeUnsignedShort(11), out.writeUnsignedShort(12);  // #13 Object.<init>
  out.writeUnsignedByte(8), out.writeUnsignedShort(6);                               // #14 a String
  out.writeUnsignedShort(0x21);
  out.writeUnsignedShort(10);
  out.writeUnsignedShort(11);
  out.writeUnsignedShort(0);
  out.writeUnsignedShort(0);
  struct Method {
    int access, name, descriptor, maxStack, maxLocals;
    std::vector<unsigned char> code;
  };
  const Method methods[] = {
      {0x0001, 3, 4, 1, 1, {0x2a, 0xb7, 0x00, 13, 0xb1}},
      // f: while (i > 0) i--; return i;
      {0x0009, 6, 7, 1, 6, {0x1a, 0x9e, 0x00, 0x09, 0x84, 0x00, 0xff, 0xa7, 0xff, 0xf9, 0x1a, 0xac}},
      // g: a new Object unless the argument is one
      {0x0001, 8, 9, 2, 2, {0x2b, 0xc7, 0x00, 0x0b, 0xbb, 0x00, 11, 0x59, 0xb7, 0x00, 13, 0xb0, 0x2b, 0xb0}},
  };
  out.writeUnsignedShort(3);
  for (const Method& m : methods) {
    out.writeUnsignedShort(m.access);
    out.writeUnsignedShort(m.name);
    out.writeUnsignedShort(m.descriptor);
    out.writeUnsignedShort(1);
    out.writeUnsignedShort(5);
    out.writeInt(12 + (int)m.code.size());
    out.writeUnsignedShort(m.maxStack);
    out.writeUnsignedShort(m.maxLocals);
    out.writeInt((int)m.code.size());
    out.write(m.code.data(), (int)m.code.size());
    out.writeUnsignedShort(0);
    out.writeUnsignedShort(0);
  }
  out.writeUnsignedShort(0);
  return bytes;
}

void applyAcceptedProbe(const ProbeDescriptor* probe) {
  DataInput in(fixedTarget());
  std::unique_ptr<ClassFile> target(ClassFile::parse(in, nullptr));
  require(target != nullptr, "the fixed target does not parse");
  if (applyProbe(probe, target.get())) {
    checkWritten(*target, true);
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
      require(StackMapFrames::decode(classFile, method, encoded.data(), encoded.size(), again, nullptr),
              "encoded frames do not decode");
      require(again == frames, "frames change across encoding");
    }
  }
}

}  // namespace

// The fixed probes and class are made before the first input, so that the
// fuzzer's leak check, which counts allocations per input, does not take
// them for leaks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  everyMethodProbes();
  fixedTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) {
    return 0;
  }
  KVector<unsigned char> input(data, (int)size);
  {
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&input, PROBE_NEW, &result);
    if (result.isOK()) {
      for (int i = 0; i < result.myDescriptors.size(); i++) {
        applyAcceptedProbe(result.myDescriptors.get(i));
      }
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
    require(reparsed != nullptr, "a written class does not parse again");
    KVector<unsigned char> second(4096);
    DataOutput out2(second);
    require(reparsed->writeClass(out2), "a parsed class cannot be written again");
    require(!(first != second), "parse and write are not stable");
    delete reparsed;
  }
  exerciseReaders(*classFile);
  delete classFile;
  runHookSteps(input);
  return 0;
}
