#include "instrumentation/NativeMethodWrapper.h"

#include <cstring>

#include "classfile/AnnotationsAttribute.h"
#include "classfile/SimpleAttributes.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "instrumentation/ByteCodeGenerator.h"
#include "instrumentation/OpCodes.h"

namespace {

const char* const ourNeverWrappedClasses[] = {
    "java/lang/Object",
    "com/corvane/runtime/Core",
    "java/lang/Class",
    "java/security/AccessController",
    "java/util/ResourceBundle",
    // Signature-polymorphic natives: the VM links their call sites itself.
    "java/lang/invoke/MethodHandle",
    "java/lang/invoke/VarHandle",
};

const char* const ourNeverWrappedPrefixes[] = {
    "java/lang/ClassLoader",
    "java/lang/Throwable",
    "sun/reflect/",
    "jdk/internal/reflect/",
    // Today's VMs look natives up through these classes (ClassLoader did it
    // before): a wrapped lookup native would need itself to be bound first.
    "jdk/internal/loader/NativeLibrar",
};

// Annotations of natives the VM treats specially: an extra frame changes
// the caller that a caller-sensitive method sees, and an intrinsic's native
// is replaced by the JIT, which a wrapper would defeat.
const char* const ourSpecialAnnotations[] = {
    "Ljdk/internal/reflect/CallerSensitive;",
    "Lsun/reflect/CallerSensitive;",
    "Ljdk/internal/vm/annotation/IntrinsicCandidate;",
    "Ljdk/internal/HotSpotIntrinsicCandidate;",
    "Ljava/lang/invoke/MethodHandle$PolymorphicSignature;",
};

bool isNeverWrappedClass(const KString& name) {
  for (const char* exact : ourNeverWrappedClasses) {
    if (name == exact) {
      return true;
    }
  }
  for (const char* prefix : ourNeverWrappedPrefixes) {
    if (KString::startsWith(name.c_str(), prefix)) {
      return true;
    }
  }
  return false;
}

bool hasSpecialAnnotation(const ClassFile& classFile, const MethodInfo& method) {
  const ConstantPool& pool = classFile.getConstantPool();
  static const KString visible("RuntimeVisibleAnnotations");
  const KVector<AttributeInfo*>& attributes = method.getAttributes();
  for (int a = 0; a < attributes.size(); a++) {
    if (!attributes.get(a)->hasName(pool, visible)) {
      continue;
    }
    DataInput in(static_cast<const UnknownAttribute*>(attributes.get(a))->getBytes(),
                 attributes.get(a)->getAttributeLength());
    int count = in.readUnsignedShort();
    if (in.failed()) {
      continue;
    }
    for (int i = 0; i < count; i++) {
      int typeIndex = in.readUnsignedShort();
      AnnotationsAttribute::skipElementValuePairs(in);
      if (in.failed()) {
        return true;  // unreadable: leave the native alone
      }
      const ConstantUtf8Info* type = ConstantUtf8Info::at(pool, typeIndex);
      if (type == nullptr) {
        continue;
      }
      for (const char* special : ourSpecialAnnotations) {
        if (type->getValue() == special) {
          return true;
        }
      }
    }
  }
  return false;
}

void logSkippedNative(const ClassFile& classFile, const MethodInfo& method) {
  if (DebugSwitches::isDebug("natives")) {
    Logger::message(KString("native method will not be instrumented: ") +
                    Logger::asOneLine(classFile.getSignature() + " " + method.getName()));
  }
}

// The body of the wrapper: load every parameter, call the prefixed native,
// return its result. False for a descriptor that cannot be read.
bool generateWrapperBody(const MethodInfo& method, int methodRef, ByteCodeGenerator& g, int* op_slots,
                         int* op_returnSize) {
  const KString& descriptor = method.getDescriptor();
  const char* d = descriptor.c_str();
  if (d[0] != '(') {
    return false;
  }
  int s = 0;
  if (!method.isStatic()) {
    g.aload(0);
    s = 1;
  }
  bool array = false;
  int i = 1;
  for (; d[i] != ')'; i++) {
    char ch = d[i];
    if (ch == 0) {
      return false;
    }
    if (ch == '[') {
      array = true;
      continue;
    }
    if (ch == 'L') {
      const char* semicolon = strchr(d + i, ';');
      if (semicolon == nullptr) {
        return false;
      }
      i = (int)(semicolon - d);
      g.aload(s);
      s++;
      array = false;
      continue;
    }
    if (array) {
      if (strchr("BCDFIJSZ", ch) == nullptr) {
        return false;
      }
      g.aload(s);
      s++;
      array = false;
      continue;
    }
    switch (ch) {
      case 'B':
      case 'C':
      case 'I':
      case 'S':
      case 'Z':
        g.iload(s);
        s += 1;
        break;
      case 'F':
        g.fload(s);
        s += 1;
        break;
      case 'D':
        g.dload(s);
        s += 2;
        break;
      case 'J':
        g.lload(s);
        s += 2;
        break;
      default:
        return false;
    }
  }
  if (array || s > 255) {
    return false;  // a dangling '[', or locals beyond the one-byte load forms
  }
  char r = d[i + 1];
  int returnOp;
  int returnSize;
  switch (r) {
    case 'V':
      returnOp = opcode::RETURN, returnSize = 0;
      break;
    case 'L':
    case '[':
      returnOp = opcode::ARETURN, returnSize = 1;
      break;
    case 'D':
      returnOp = opcode::DRETURN, returnSize = 2;
      break;
    case 'J':
      returnOp = opcode::LRETURN, returnSize = 2;
      break;
    case 'F':
      returnOp = opcode::FRETURN, returnSize = 1;
      break;
    case 'B':
    case 'C':
    case 'I':
    case 'S':
    case 'Z':
      returnOp = opcode::IRETURN, returnSize = 1;
      break;
    default:
      return false;
  }
  // An instance wrapper calls its own class's prefixed native without
  // virtual dispatch: a subclass that wraps a native of the same name has
  // a prefixed method of the same name too, and invokevirtual would reach
  // that one from the superclass's wrapper.
  if (method.isStatic()) {
    g.invokestatic(methodRef);
  } else {
    g.invokespecial(methodRef);
  }
  g.emit(returnOp);
  *op_slots = s;
  *op_returnSize = returnSize;
  return true;
}

void logNotWrapped(const ClassFile& classFile, const MethodInfo& method, const char* reason) {
  Logger::message(KString("*** Warning ***: native method ") +
                  Logger::asOneLine(classFile.getSignature() + "." + method.getName() + method.getDescriptor()) +
                  " cannot be wrapped: " + reason);
}

// The class's own methods (those before index count) include one with the
// wrapper's prefixed name and descriptor: wrapping would call that method
// instead of the native.
bool hasOriginalMethod(const ClassFile& classFile, int count, const KString& name, const KString& descriptor) {
  for (int i = 0; i < count; i++) {
    const MethodInfo* other = classFile.getMethods().get(i);
    if (other->getName() == name && other->getDescriptor() == descriptor) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Wraps one native. The pool entries are added only once the descriptor is
// known to be readable, so a native left alone leaves the class untouched.
static bool createNativeMethodWrapper(ClassFile* classFile, MethodInfo* method, int originalCount) {
  KASSERT_TEXT(method->getCodeAttribute() == nullptr, "old == NULL");
  ByteCodeGenerator probe;
  int slots = 0;
  int returnSize = 0;
  if (!generateWrapperBody(*method, 0, probe, &slots, &returnSize)) {
    logNotWrapped(*classFile, *method, "invalid descriptor");
    return false;
  }
  KString name = KString(ourNativeMethodPrefix) + method->getName();
  KString descriptor = method->getDescriptor();
  if (name.length() > ClassFile::MAX_COUNT) {
    logNotWrapped(*classFile, *method, "the prefixed name would be longer than 65535 bytes");
    return false;
  }
  if (hasOriginalMethod(*classFile, originalCount, name, descriptor)) {
    logNotWrapped(*classFile, *method, "the class has a method of the prefixed name already");
    return false;
  }
  KString className = classFile->getSignature();
  int accessFlags = method->getAccessFlags();
  // findOrCreateMethod may grow the method list and the pool: the method
  // pointer stays valid (the list holds pointers), the texts were copied.
  classFile->findOrCreateMethod(name, descriptor, accessFlags);
  int classIndex = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(className));
  int methodRef =
      classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(name), classFile->findOrCreateUtf8(descriptor));
  ByteCodeGenerator g;
  generateWrapperBody(*method, methodRef, g, &slots, &returnSize);
  method->makeNotNative();
  CodeAttribute* code = method->createCodeAttribute();
  code->incMaxStackCount(slots > returnSize ? slots : returnSize);
  code->incMaxLocalsCount(slots);
  g.applyTo(code);
  return true;
}

bool wrapNativeMethods(ClassFile* classFile) {
  KASSERT(classFile);
  const KString& className = classFile->getSignature();
  bool neverWrapped = isNeverWrappedClass(className) || (classFile->getAccessFlags() & ClassFile::ACC_INTERFACE) != 0;
  bool javaLang = KString::startsWith(className.c_str(), "java/lang/");
  bool wrapped = false;
  int count = classFile->getMethods().size();
  for (int i = 0; i < count; i++) {
    MethodInfo* method = classFile->getMethods().get(i);
    KASSERT_TEXT(method, "currentMethod");
    if (!method->isNative()) {
      continue;
    }
    if (neverWrapped || (javaLang && method->getName() == "registerNatives") ||
        method->getCodeAttribute() != nullptr || hasSpecialAnnotation(*classFile, *method)) {
      logSkippedNative(*classFile, *method);
      continue;
    }
    if (DebugSwitches::isDebug("natives")) {
      Logger::message(KString("instrumenting native method: ") +
                      Logger::asOneLine(className + " " + method->getName()));
    }
    wrapped = createNativeMethodWrapper(classFile, method, count) || wrapped;
  }
  return wrapped;
}
