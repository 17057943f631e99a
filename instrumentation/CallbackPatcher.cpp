/*
 * Rewrites the Callback class bytes from one patch table. It parses the input and checks the class
 * name. It then confirms that every listed method has a body and that a native with the same
 * descriptor exists. Each body is then replaced by a forward of its two parameters to the native,
 * and the class is serialized into output. Every check runs before the model is changed, and a
 * failed write clears output, so output is filled only when true is returned.
 */
#include "instrumentation/CallbackPatcher.h"

#include <memory>

#include "classfile/ClassFile.h"
#include "foundation/KAssert.h"
#include "instrumentation/ByteCodeGenerator.h"
#include "instrumentation/OpCodes.h"

namespace {

const char* const CALLBACK_CLASS = "com/corvane/runtime/Callback";

// Describes one rewritten method: its name, the native it forwards to, and the descriptor both
// share.
struct Patch {
  const char* method;
  const char* native;
  const char* descriptor;
  bool objectFirst;  // first argument a reference (aload_0), else an int
  // This opcode ends the new body: return for the void callbacks, ireturn for the int ones.
  int returnOp;
};

const Patch ourInvocationCounting[] = {
    {"cvpMethodEntry", "cvpMethodEntry0", "(SS)V", false, opcode::RETURN},
    {"cvpMethodExit", "cvpMethodExit0", "(SS)V", false, opcode::RETURN},
};

const Patch ourAllocations[] = {
    {"cvpInit", "cvpInit0", "(Ljava/lang/Object;I)I", true, opcode::IRETURN},
    {"cvpInitCopy", "cvpInitCopy0", "(Ljava/lang/Object;I)I", true, opcode::IRETURN},
    {"cvpInitSuperCopy", "cvpInitSuperCopy0", "(Ljava/lang/Object;I)I", true, opcode::IRETURN},
};

template <size_t N>
bool patch(const Patch (&patches)[N], const KVector<unsigned char>& input, KVector<unsigned char>& output) {
  KASSERT_TEXT(output.size() == 0, "output.size() == 0");
  if (input.size() == 0) {
    return false;
  }
  DataInput in(input);
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, nullptr));
  if (classFile == nullptr || !(classFile->getSignature() == CALLBACK_CLASS)) {
    return false;
  }
  // Check every method before changing any, so a mismatch changes nothing.
  for (const Patch& p : patches) {
    MethodInfo* method = classFile->findMethod(p.method, p.descriptor);
    if (method == nullptr || method->getCodeAttribute() == nullptr || classFile->findMethod(p.native, p.descriptor) == nullptr) {
      return false;
    }
  }
  for (const Patch& p : patches) {
    MethodInfo* method = classFile->findMethod(p.method, p.descriptor);
    int classIndex = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(CALLBACK_CLASS));
    int ref = classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(p.native),
                                               classFile->findOrCreateUtf8(p.descriptor));
    // The body is 6 bytes: a one-byte load of local 0, iload_1, a 3-byte invokestatic, and the
    // return. In both descriptors local 1 holds an int-category parameter, so it is always loaded
    // with iload.
    ByteCodeGenerator g;
    if (p.objectFirst) {
      g.aload(0);
    } else {
      g.iload(0);
    }
    g.iload(1);
    g.invokestatic(ref);
    g.emit(p.returnOp);
    CodeAttribute* code = method->getCodeAttribute();
    g.applyTo(code);
    // Two values are on the operand stack at the invokestatic.
    code->incMaxStackCount(2);
    // The new body has no branch: frames of the idle body would name
    // offsets that no longer exist.
    code->removeStackMapTable();
  }
  DataOutput out(output);
  if (!classFile->writeClass(out)) {
    output.clear();
    return false;
  }
  return true;
}

}  // namespace

bool patchCallbackToEnableInvocationCounting(const KVector<unsigned char>& input, KVector<unsigned char>& output) {
  return patch(ourInvocationCounting, input, output);
}

bool patchCallbackToEnableAllocations(const KVector<unsigned char>& input, KVector<unsigned char>& output) {
  return patch(ourAllocations, input, output);
}
