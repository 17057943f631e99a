#include "instrumentation/NativeMethodWrapper.h"

#include <cstring>

#include "classfile/AnnotationsAttribute.h"
#include "classfile/LegalNames.h"
#include "classfile/SerialVersionUID.h"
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

// Why the wrapper of this native cannot be made, or nullptr. Decided before
// anything is added, so that a native left alone leaves the class untouched.
const char* wrapperRefusal(const ClassFile& classFile, const MethodInfo& method) {
  ByteCodeGenerator dryRun;
  int slots = 0;
  int returnSize = 0;
  if (!generateWrapperBody(method, 0, dryRun, &slots, &returnSize)) {
    return "invalid descriptor";
  }
  KString name = KString(ourNativeMethodPrefix) + method.getName();
  if (name.length() > ClassFile::MAX_COUNT) {
    return "the prefixed name would be longer than 65535 bytes";
  }
  // An initializer's prefixed name ("$$CVP$$<init>") is no method name the
  // VM accepts; a native initializer without code is refused by the VM in
  // any case, and the class must fail as it would without the agent.
  if (!LegalNames::isMethodName(name)) {
    return "the prefixed name would not be a legal method name";
  }
  if (hasOriginalMethod(classFile, classFile.getMethods().size(), name, method.getDescriptor())) {
    return "the class has a method of the prefixed name already";
  }
  return nullptr;
}

// Wraps one native whose wrapper wrapperRefusal accepted.
void createNativeMethodWrapper(ClassFile* classFile, MethodInfo* method) {
  KASSERT_TEXT(method->getCodeAttribute() == nullptr, "old == NULL");
  KString name = KString(ourNativeMethodPrefix) + method->getName();
  KString descriptor = method->getDescriptor();
  KString className = classFile->getSignature();
  int accessFlags = method->getAccessFlags();
  // findOrCreateMethod may grow the method list and the pool: the method
  // pointer stays valid (the list holds pointers), the texts were copied.
  classFile->findOrCreateMethod(name, descriptor, accessFlags);
  int classIndex = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(className));
  int methodRef =
      classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(name), classFile->findOrCreateUtf8(descriptor));
  ByteCodeGenerator g;
  int slots = 0;
  int returnSize = 0;
  generateWrapperBody(*method, methodRef, g, &slots, &returnSize);
  method->makeNotNative();
  CodeAttribute* code = method->createCodeAttribute();
  code->incMaxStackCount(slots > returnSize ? slots : returnSize);
  code->incMaxLocalsCount(slots);
  g.applyTo(code);
}

// The default serialVersionUID hashes every method that is not private
// with its modifiers, so wrapping such a native (its method loses NATIVE,
// the prefixed one is new) changes the value of a Serializable class that
// declares none: streams written without the agent would no longer read
// back, nor the reverse. The hook runs before the class's super classes are
// loaded, so whether it is Serializable is not known yet; a class that may
// be gets the value of its unwrapped form declared instead. Wrapping
// private natives changes nothing the value hashes.
enum class SerialForm { kUnaffected, kDeclare, kKeepNatives };

const int kSerialFieldFlags = 0x101A;  // private static final synthetic

SerialForm serialForm(const ClassFile& classFile, int64_t* op_value, const char** op_reason) {
  const KString* super = classFile.getSuperClassSignature();
  if (super == nullptr || (*super == "java/lang/Object" && classFile.getInterfaceCount() == 0) ||
      hasUncheckedSerialVersionUID(classFile)) {
    return SerialForm::kUnaffected;  // never Serializable, or its value is never checked
  }
  switch (declaredSerialVersionUID(classFile)) {
    case DeclaredSerialVersionUID::kInForce:
      return SerialForm::kUnaffected;
    case DeclaredSerialVersionUID::kPassedBy:
      *op_reason = "its class's default serialVersionUID would change, and a field of that name is there already";
      return SerialForm::kKeepNatives;
    case DeclaredSerialVersionUID::kNone:
      break;
  }
  if (classFile.getFields().size() >= ClassFile::MAX_COUNT) {
    *op_reason = "its class's default serialVersionUID would change, and the class has no room for a field";
    return SerialForm::kKeepNatives;
  }
  if (!computeDefaultSerialVersionUID(classFile, op_value)) {
    *op_reason = "its class's default serialVersionUID would change, and it cannot be computed here";
    return SerialForm::kKeepNatives;
  }
  return SerialForm::kDeclare;
}

// What the wrappers and the declared field may add to the pool at most: per
// native its prefixed name, NameAndType and Methodref; once the class's own
// name and Class entry, "Code", and for the field its name, descriptor,
// "ConstantValue" and a Long of two slots.
bool hasRoom(const ClassFile& classFile, int natives, bool declare) {
  const int poolGrowth = 3 * natives + 3 + (declare ? 5 : 0);
  return classFile.getConstantPool().size() + poolGrowth <= ClassFile::MAX_COUNT &&
         classFile.getMethods().size() + natives <= ClassFile::MAX_COUNT;
}

}  // namespace

bool wrapNativeMethods(ClassFile* classFile) {
  KASSERT(classFile);
  const KString& className = classFile->getSignature();
  bool neverWrapped = isNeverWrappedClass(className) || (classFile->getAccessFlags() & ClassFile::ACC_INTERFACE) != 0;
  bool javaLang = KString::startsWith(className.c_str(), "java/lang/");
  // The methods that wrapping appends are not visited.
  const int count = classFile->getMethods().size();
  KVector<MethodInfo*> natives(4);
  bool anyNotPrivate = false;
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
    const char* refusal = wrapperRefusal(*classFile, *method);
    if (refusal != nullptr) {
      logNotWrapped(*classFile, *method, refusal);
      continue;
    }
    natives.add(method);
    anyNotPrivate = anyNotPrivate || !method->isPrivate();
  }
  if (natives.size() == 0) {
    return false;
  }
  int64_t serialVersionUID = 0;
  const char* keepReason = nullptr;
  // Private natives change nothing the default value hashes.
  const SerialForm form = anyNotPrivate ? serialForm(*classFile, &serialVersionUID, &keepReason)
                                        : SerialForm::kUnaffected;
  if (form == SerialForm::kKeepNatives) {
    int kept = 0;
    for (int i = 0; i < natives.size(); i++) {
      MethodInfo* method = natives.get(i);
      if (method->isPrivate()) {
        natives[kept++] = method;
      } else {
        logNotWrapped(*classFile, *method, keepReason);
      }
    }
    natives.removeRange(kept, natives.size());
    if (natives.size() == 0) {
      return false;
    }
  }
  const bool declare = form == SerialForm::kDeclare;
  if (!hasRoom(*classFile, natives.size(), declare)) {
    for (int i = 0; i < natives.size(); i++) {
      logNotWrapped(*classFile, *natives.get(i), "the class has no room for the wrapper's constants and methods");
    }
    return false;
  }
  if (declare) {
    classFile->addField(kSerialFieldFlags, KString("serialVersionUID"), KString("J"),
                        classFile->findOrCreateLong(serialVersionUID));
    if (DebugSwitches::isDebug("natives")) {
      Logger::message(KString("serialVersionUID of ") + Logger::asOneLine(className) + " declared as " +
                      static_cast<long long>(serialVersionUID) + ", its value without wrappers");
    }
  }
  for (int i = 0; i < natives.size(); i++) {
    MethodInfo* method = natives.get(i);
    if (DebugSwitches::isDebug("natives")) {
      Logger::message(KString("instrumenting native method: ") +
                      Logger::asOneLine(className + " " + method->getName()));
    }
    createNativeMethodWrapper(classFile, method);
  }
  return true;
}
