/*
 * Emits the bytecode that pushes method values for probe callbacks: a parameter in its own type, a
 * parameter boxed into an Object, a type's zero in place of a value the method lacks, or all
 * parameters as an Object array. Each type is reduced to one of five groups by the first letter of
 * its descriptor, and the group picks the load, store or zero instruction. The loaders report the
 * operand-stack slots they push through return values or the stackEstimate counter, which callers
 * add up. Boxing calls the wrapper's static valueOf, whose method reference is looked up or made
 * in the class's constant pool when needed.
 */
#include "instrumentation/ProbeValueCode.h"

#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "instrumentation/ProbeSignatures.h"

namespace {

const int ACONST_NULL = 0x01;
const int ICONST_0 = 0x03;
const int LCONST_0 = 0x09;
const int FCONST_0 = 0x0B;
const int DCONST_0 = 0x0E;
const int ILOAD = 0x15;
const int LLOAD = 0x16;
const int FLOAD = 0x17;
const int DLOAD = 0x18;
const int ALOAD = 0x19;
const int AASTORE = 0x53;
const int DUP = 0x59;
const int WIDE = 0xC4;

// The first four values index BYTE_FORMS in generateVariableLoad, so their order must match ILOAD,
// LLOAD, FLOAD, DLOAD.
enum TypeGroup { INT_GROUP, LONG_GROUP, FLOAT_GROUP, DOUBLE_GROUP, REFERENCE_GROUP };

// Every type reaching here passed getSignatureTypes or isFieldDescriptor
// (the rewriter and the callback blocks refuse other descriptors), so an
// unknown letter is an internal fault, not user input.
TypeGroup groupOf(const KString& type) {
  // Only the first letter decides: every array is a reference whatever its element type, and
  // boolean, byte, char and short all travel as int.
  switch (type.c_str()[0]) {
    case 'B':
    case 'C':
    case 'I':
    case 'S':
    case 'Z':
      return INT_GROUP;
    case 'J':
      return LONG_GROUP;
    case 'F':
      return FLOAT_GROUP;
    case 'D':
      return DOUBLE_GROUP;
    case 'L':
    case '[':
      return REFERENCE_GROUP;
    default:
      LOG_ERROR(KString("unexpected java type: ") + type);
  }
}

// A load with the wide form for locals the one-byte index cannot hold.
void loadWithByteOrWide(ByteCodeGenerator& generator, int byteForm, int localIndex) {
  // Emits WIDE, then the plain load opcode, then the slot as two bytes, high byte first: slot 300
  // gives 0x01, 0x2C.
  generator.emit(WIDE);
  generator.emit(byteForm);
  generator.emit(localIndex >> 8);
  generator.emit(localIndex & 0xFF);
}

void loadReference(ByteCodeGenerator& generator, int localIndex) {
  // Below 256 the slot fits the one-byte form.
  if (localIndex < 256) {
    generator.aload(localIndex);
  } else {
    loadWithByteOrWide(generator, ALOAD, localIndex);
  }
}

// Pushes one method parameter as an Object: references as they are,
// primitives boxed by their wrapper's valueOf.
void loadBoxed(ClassFile* classFile, ByteCodeGenerator* generator, const KString& type, int localIndex) {
  // A primitive is loaded in its own type, then valueOf leaves one reference in its place.
  if (groupOf(type) == REFERENCE_GROUP) {
    loadReference(*generator, localIndex);
  } else {
    generateVariableLoad(*generator, type, localIndex);
    generator->invokestatic(getValueOfIndex(classFile, type));
  }
}

// Links a primitive descriptor letter to its wrapper class and to the descriptor of that wrapper's
// valueOf.
struct Wrapper {
  char letter;
  const char* className;
  const char* descriptor;
};

const Wrapper WRAPPERS[] = {
    {'B', "java/lang/Byte", "(B)Ljava/lang/Byte;"},
    {'C', "java/lang/Character", "(C)Ljava/lang/Character;"},
    {'D', "java/lang/Double", "(D)Ljava/lang/Double;"},
    {'F', "java/lang/Float", "(F)Ljava/lang/Float;"},
    {'I', "java/lang/Integer", "(I)Ljava/lang/Integer;"},
    {'J', "java/lang/Long", "(J)Ljava/lang/Long;"},
    {'S', "java/lang/Short", "(S)Ljava/lang/Short;"},
    {'Z', "java/lang/Boolean", "(Z)Ljava/lang/Boolean;"},
};

}  // namespace

// Returns the stack slots pushed: two for long and double, one otherwise. A reference type gets
// null.
int generateZeroLoad(ByteCodeGenerator& generator, const KString& type) {
  switch (groupOf(type)) {
    case INT_GROUP:
      generator.emit(ICONST_0);
      return 1;
    case LONG_GROUP:
      generator.emit(LCONST_0);
      return 2;
    case FLOAT_GROUP:
      generator.emit(FCONST_0);
      return 1;
    case DOUBLE_GROUP:
      generator.emit(DCONST_0);
      return 2;
    case REFERENCE_GROUP:
      break;
  }
  generator.emit(ACONST_NULL);
  return 1;
}

int generateVariableLoad(ByteCodeGenerator& generator, const KString& type, int localIndex) {
  TypeGroup group = groupOf(type);
  if (group == REFERENCE_GROUP) {
    loadReference(generator, localIndex);
    return 1;
  }
  static const int BYTE_FORMS[] = {ILOAD, LLOAD, FLOAD, DLOAD};
  if (localIndex >= 256) {
    loadWithByteOrWide(generator, BYTE_FORMS[group], localIndex);
  } else {
    switch (group) {
      case INT_GROUP:
        generator.iloadExt(localIndex);
        break;
      case LONG_GROUP:
        generator.lload(localIndex);
        break;
      case FLOAT_GROUP:
        generator.fload(localIndex);
        break;
      default:
        generator.dload(localIndex);
        break;
    }
  }
  return group == LONG_GROUP || group == DOUBLE_GROUP ? 2 : 1;
}

void generateVariableStore(ByteCodeGenerator& generator, const KString& type, int localIndex) {
  switch (groupOf(type)) {
    case INT_GROUP:
      generator.istore(localIndex);
      break;
    case LONG_GROUP:
      generator.lstore(localIndex);
      break;
    case FLOAT_GROUP:
      generator.fstore(localIndex);
      break;
    case DOUBLE_GROUP:
      generator.dstore(localIndex);
      break;
    case REFERENCE_GROUP:
      generator.astore(localIndex);
      break;
  }
}

// Returns the constant-pool index of the wrapper's valueOf method reference, going through
// findOrCreate for the class, name and descriptor entries it needs. Returns -1 for a letter that
// is not a primitive, such as L or [.
int getValueOfIndex(ClassFile* classFile, const KString& type) {
  KASSERT(classFile);
  char letter = type.c_str()[0];
  for (const Wrapper& wrapper : WRAPPERS) {
    if (wrapper.letter == letter) {
      int className = classFile->findOrCreateUtf8(wrapper.className);
      int classIndex = classFile->findOrCreateConstantClass(className);
      int methodName = classFile->findOrCreateUtf8("valueOf");
      int descriptor = classFile->findOrCreateUtf8(wrapper.descriptor);
      return classFile->findOrCreateMethodRef(classIndex, methodName, descriptor);
    }
  }
  return -1;
}

void generateLoadParamCode(ClassFile* classFile, ByteCodeGenerator* generator, int paramNumber,
                           const KString& callbackParameterType, const KVectorSafe<KString>& paramTypes,
                           const KVector<int>& paramIndices, int* stackEstimate) {
  KASSERT(classFile);
  KASSERT(generator);
  KASSERT(stackEstimate);
  KASSERT_TEXT(paramNumber >= 0, "paramNumber >= 0");
  // The callback asks for a parameter past the method's last one, so it gets its declared type's
  // zero: 0 for I, null for a String.
  if (paramNumber >= paramTypes.size()) {
    *stackEstimate += generateZeroLoad(*generator, callbackParameterType);
    return;
  }
  const KString& methodType = paramTypes.get(paramNumber);
  int localIndex = paramIndices.get(paramNumber);
  // An Object callback parameter accepts any method type, boxed when the type is primitive.
  if (isJavaLangObject(callbackParameterType)) {
    loadBoxed(classFile, generator, methodType, localIndex);
    // A primitive counts its own slots: a long sits on the stack as two
    // before valueOf turns it into one reference.
    *stackEstimate += isLongOrDouble(methodType) ? 2 : 1;
  } else if (methodType == callbackParameterType) {
    *stackEstimate += generateVariableLoad(*generator, methodType, localIndex);
  } else {
    // A declared type the parameter does not have (String for an int,
    // String for an Object): the callback gets its type's zero instead.
    *stackEstimate += generateZeroLoad(*generator, callbackParameterType);
  }
}

void generateLoadAllParamsCode(ClassFile* classFile, ByteCodeGenerator* generator,
                               const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices,
                               int* stackEstimate) {
  KASSERT(classFile);
  KASSERT(generator);
  KASSERT(stackEstimate);
  // Leaves one Object[] of count boxed parameters on the stack, in parameter order.
  int count = paramTypes.size();
  generator->sipushExt(count);
  generator->anewarray(classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8("java/lang/Object")));
  if (count == 0) {
    *stackEstimate += 1;
    return;
  }
  // array, array, index and a two-slot value before its boxing
  *stackEstimate += 5;
  for (int i = 0; i < count; i++) {
    // dup keeps the array for the next element, since aastore consumes the array, the index and
    // the value.
    generator->emit(DUP);
    generator->sipushExt(i);
    loadBoxed(classFile, generator, paramTypes.get(i), paramIndices.get(i));
    generator->emit(AASTORE);
  }
}
