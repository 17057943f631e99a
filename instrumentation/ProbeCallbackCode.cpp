/*
 * Emits the blocks that call a probe's onEnter, onReturn and onException callbacks inside an
 * instrumented method, through a ByteCodeGenerator. Each insert function checks the callback's
 * descriptor and parameter kinds with acceptInput and fills a BlockContext. It may then open an
 * instanceof guard on the receiver, pushes one argument per callback parameter, emits invokestatic
 * and disposes of the result. The entry block can keep onEnter's result in a local that the exit
 * blocks read as OnEnterResult. Stack use is counted twice, as additions to the caller's
 * *stackEstimate and as a Depth peak, and raiseToPeak keeps the larger.
 */
#include "instrumentation/ProbeCallbackCode.h"

#include "foundation/KAssert.h"
#include "instrumentation/ProbeSignatures.h"
#include "instrumentation/ProbeValueCode.h"

namespace {

// Opcodes this file emits by value through generator.emit.
const int ACONST_NULL = 0x01;
const int POP = 0x57;
const int POP2 = 0x58;
const int DUP = 0x59;
const int DUP2 = 0x5C;
const int ALOAD_0 = 0x2A;
const int IRETURN = 0xAC;
const int LRETURN = 0xAD;
const int FRETURN = 0xAE;
const int DRETURN = 0xAF;
const int ARETURN = 0xB0;
const int RETURN = 0xB1;
const int ATHROW = 0xBF;

// The block being built; kindAllowed decides from it which callback parameter kinds may appear.
enum Block { ENTRY_BLOCK, RETURN_BLOCK, EXCEPTION_BLOCK };

int slotsOf(const KString& type) {
  if (type == "V") {
    return 0;
  }
  return isLongOrDouble(type) ? 2 : 1;
}

// The operand stack of a block as it is emitted: its height and the
// highest it got, counted from the block's start.
struct Depth {
  int current = 0;
  int peak = 0;
  // push keeps the slots and records the new height. reach(extra) records a height the block only
  // passes through: with current at 2, reach(3) raises peak to at least 5.
  void push(int slots) {
    current += slots;
    reach(0);
  }
  void reach(int extra) {
    if (current + extra > peak) {
      peak = current + extra;
    }
  }
};

struct BlockContext {
  Block block;
  ClassFile* classFile;
  ByteCodeGenerator* generator;
  const KVectorSafe<KString>* paramTypes;
  const KVector<int>* paramIndices;
  int thisClassIndex;
  bool thisIsNull;  // no initialised receiver: static method, or onEnter/handler of a constructor
  int onEnterResultLocal;
  const KString* onEnterReturnType;
  // A -1 or nullptr here is only read for a kind acceptInput refuses in that block, or, for
  // returnValueLocal, for a void method, which never reads it.
  int returnValueLocal;
  const KString* methodReturnType;
  int exceptionLocal;
  // The caller's counter, which every block adds to.
  int* stackEstimate;
  Depth depth;
};

bool kindAllowed(Block block, CallbackParameterKind kind) {
  switch (kind) {
    case Param:
    case Params:
    case This:
      return true;
    case ReturnValue:
      return block == RETURN_BLOCK;
    case ThrownException:
      return block == EXCEPTION_BLOCK;
    case OnEnterResult:
      return block != ENTRY_BLOCK;
    // Any other kind is refused in every block.
    default:
      return false;
  }
}

// What every block checks before it emits anything; see the header.
bool acceptInput(Block block, const KVector<CallbackParameter>* parameters, const KString& callbackDescriptor,
                 KVectorSafe<KString>* op_declaredTypes, KString& op_callbackReturnType, int onEnterResultLocal,
                 const KString& onEnterReturnType, const KVectorSafe<KString>& paramTypes,
                 const KVector<int>& paramIndices) {
  // Refused when there is no parameter list, the descriptor is unreadable, its argument count
  // differs from the list's, or there are fewer local indices than parameter types.
  if (parameters == nullptr ||
      !getSignatureTypes(callbackDescriptor, op_declaredTypes, op_callbackReturnType) ||
      op_declaredTypes->size() != parameters->size() || paramIndices.size() < paramTypes.size()) {
    return false;
  }
  for (int i = 0; i < paramTypes.size(); i++) {
    // Each local index must fit in two bytes.
    if (!isFieldDescriptor(paramTypes.get(i)) || paramIndices.get(i) < 0 || paramIndices.get(i) > 0xFFFF) {
      return false;
    }
  }
  for (int i = 0; i < parameters->size(); i++) {
    const CallbackParameter& parameter = parameters->get(i);
    // Param indices count from 1, and pushArguments subtracts 1.
    if (!kindAllowed(block, parameter.myKind) || (parameter.myKind == Param && parameter.myIndex < 1)) {
      return false;
    }
    // OnEnterResult needs the local where the entry block left onEnter's result, and a readable
    // type for it.
    if (parameter.myKind == OnEnterResult && (onEnterResultLocal < 0 || !isFieldDescriptor(onEnterReturnType))) {
      return false;
    }
  }
  return true;
}

bool hasKind(const KVector<CallbackParameter>* parameters, CallbackParameterKind kind) {
  // Callers reach this only after acceptInput has refused a null list.
  for (int i = 0; i < parameters->size(); i++) {
    if (parameters->get(i).myKind == kind) {
      return true;
    }
  }
  return false;
}

// The return block's ReturnValue argument, converted to the declared type.
void pushReturnValue(BlockContext& c, const KString& declaredType) {
  const KString& methodType = *c.methodReturnType;
  // A void method has no value, so the callback gets the zero of its declared type.
  if (methodType == "V") {
    *c.stackEstimate += generateZeroLoad(*c.generator, declaredType);
  } else if (isJavaLangObject(declaredType)) {
    int slots = generateVariableLoad(*c.generator, methodType, c.returnValueLocal);
    c.depth.reach(slots);
    // A value declared as Object is boxed through the valueOf that getValueOfIndex finds. When
    // that returns -1, the value is passed as loaded.
    int valueOf = getValueOfIndex(c.classFile, methodType);
    if (valueOf != -1) {
      c.generator->invokestatic(valueOf);
    }
  } else if (declaredType == methodType) {
    generateVariableLoad(*c.generator, methodType, c.returnValueLocal);
  } else {
    // Any other mismatch passes the declared type's zero instead of the value.
    generateZeroLoad(*c.generator, declaredType);
  }
}

// One value per callback parameter, in the callback's order. Kinds were
// checked by acceptInput.
void pushArguments(BlockContext& c, const KVector<CallbackParameter>& parameters,
                   const KVectorSafe<KString>& declaredTypes) {
  for (int i = 0; i < parameters.size(); i++) {
    const CallbackParameter& parameter = parameters.get(i);
    const KString& declaredType = declaredTypes.get(i);
    int ownPeak = 0;  // what loading and converting the value needs at most
    switch (parameter.myKind) {
      case Param:
        // Converts the 1-based index to the parameter's position.
        generateLoadParamCode(c.classFile, c.generator, parameter.myIndex - 1, declaredType, *c.paramTypes,
                              *c.paramIndices, &ownPeak);
        break;
      case Params:
        generateLoadAllParamsCode(c.classFile, c.generator, *c.paramTypes, *c.paramIndices, &ownPeak);
        break;
      case This:
        // Without an initialised receiver null is passed. Otherwise slot 0 is cast to the guard's
        // class when one is given.
        if (c.thisIsNull) {
          c.generator->emit(ACONST_NULL);
        } else {
          c.generator->emit(ALOAD_0);
          if (c.thisClassIndex != -1) {
            c.generator->checkCast(c.thisClassIndex);
          }
        }
        *c.stackEstimate += c.block == ENTRY_BLOCK ? 2 : 1;
        break;
      case ReturnValue:
        pushReturnValue(c, declaredType);
        break;
      case ThrownException:
        generateVariableLoad(*c.generator, "Ljava/lang/Throwable;", c.exceptionLocal);
        break;
      case OnEnterResult:
        *c.stackEstimate += generateVariableLoad(*c.generator, *c.onEnterReturnType, c.onEnterResultLocal);
        break;
      default:
        KASSERT_TEXT(false, "unexpected callback parameter kind");
    }
    *c.stackEstimate += ownPeak;
    c.depth.reach(ownPeak);
    c.depth.push(slotsOf(declaredType));
  }
}

// The receiver test of a This type other than the class itself.
void openThisGuard(BlockContext& c) {
  // A receiver of another type jumps to the matching ifeq_end, skipping the callback with the
  // stack as the guard found it.
  c.generator->emit(ALOAD_0);
  c.generator->instanceOf(c.thisClassIndex);
  c.depth.reach(1);
  c.generator->ifeq_start();
}

void padForSwitch(ByteCodeGenerator& generator, bool containsSwitch) {
  if (containsSwitch) {
    // Rounds the generated length up to a multiple of 4, so 6 bytes get 2 nops and 8 get none;
    // switch operand padding depends on a position modulo 4.
    generator.nop((4 - generator.getCodeLength() % 4) % 4);
  }
}

void raiseToPeak(const BlockContext& c) {
  if (*c.stackEstimate < c.depth.peak) {
    *c.stackEstimate = c.depth.peak;
  }
}

int returnOpcode(const KString& type) {
  switch (type.c_str()[0]) {
    case 'J':
      return LRETURN;
    case 'F':
      return FRETURN;
    case 'D':
      return DRETURN;
    case 'L':
    case '[':
      return ARETURN;
    case 'V':
      return RETURN;
    default:
      return IRETURN;  // B C I S Z: acceptInput let no other letter through
  }
}

}  // namespace

bool insertEntryCode(ClassFile* classFile, ByteCodeGenerator& generator, const ProbeDescriptor* probeDescriptor,
                     int onEnterRef, int onEnterResultLocal, int thisClassIndex,
                     const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices, int* stackEstimate,
                     bool isStatic, bool isConstructor) {
  KASSERT(classFile);
  KASSERT(probeDescriptor);
  KASSERT(stackEstimate);
  KVectorSafe<KString> declaredTypes(10);
  KString returnType;
  if (!acceptInput(ENTRY_BLOCK, probeDescriptor->myOnEnterParameters, probeDescriptor->myOnEnterDescriptor,
                   &declaredTypes, returnType, -1, KString(), paramTypes, paramIndices) ||
      (thisClassIndex != -1 && (isStatic || isConstructor))) {
    return false;
  }
  BlockContext c{ENTRY_BLOCK, classFile, &generator, &paramTypes, &paramIndices, thisClassIndex,
                 isStatic || isConstructor, -1, nullptr, -1, nullptr, -1, stackEstimate, Depth()};
  bool guarded = thisClassIndex != -1;
  if (guarded) {
    if (onEnterResultLocal != -1) {
      // The exit blocks read the local whether or not onEnter ran.
      int slots = generateZeroLoad(generator, returnType);
      c.depth.reach(slots);
      generateVariableStore(generator, returnType, onEnterResultLocal);
      *stackEstimate += slots;
    }
    openThisGuard(c);
  }
  pushArguments(c, *probeDescriptor->myOnEnterParameters, declaredTypes);
  generator.invokestatic(onEnterRef);
  // invokestatic consumed every argument, so only onEnter's result is left.
  c.depth.current = 0;
  c.depth.push(slotsOf(returnType));
  // The result is either kept for the exit blocks or popped (POP2 for long and double), so the
  // block leaves the stack as it found it.
  if (onEnterResultLocal != -1 && returnType != "V") {
    generateVariableStore(generator, returnType, onEnterResultLocal);
  } else if (returnType != "V") {
    generator.emit(isLongOrDouble(returnType) ? POP2 : POP);
  }
  if (guarded) {
    generator.ifeq_end();
  }
  raiseToPeak(c);
  return true;
}

bool insertOnReturnCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                        const ProbeDescriptor* probeDescriptor, int onReturnRef, int onEnterResultLocal,
                        int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                        const KVector<int>& onExitParamIndices, const KString& methodReturnType, int* stackEstimate,
                        bool isStatic, bool containsSwitch, const KString& onEnterReturnType) {
  KASSERT(classFile);
  KASSERT(codeAttribute);
  KASSERT(probeDescriptor);
  KASSERT(stackEstimate);
  KVectorSafe<KString> declaredTypes(10);
  KString onReturnType;
  if (!acceptInput(RETURN_BLOCK, probeDescriptor->myOnReturnParameters, probeDescriptor->myOnReturnDescriptor,
                   &declaredTypes, onReturnType, onEnterResultLocal, onEnterReturnType, paramTypes,
                   onExitParamIndices) ||
      (thisClassIndex != -1 && isStatic) || (methodReturnType != "V" && !isFieldDescriptor(methodReturnType))) {
    return false;
  }
  // A void onReturn replaces nothing, even when the probe's callback return
  // type came from a value-returning onUncaughtExceptionExt: the method's
  // value must stay for the return instruction behind the block.
  KString replacedType = onReturnType == "V" ? KString() : probeDescriptor->getCallbackReturnType();
  // A value-returning onReturn replaces the method's value, so its type must equal both the
  // probe's callback return type and the method's. For example, an int method with a long onReturn
  // is refused.
  if (!replacedType.empty() && (replacedType != onReturnType || replacedType != methodReturnType)) {
    return false;  // the return instruction would find a value of another type
  }
  BlockContext c{RETURN_BLOCK, classFile, &generator, &paramTypes, &onExitParamIndices, thisClassIndex,
                 isStatic, onEnterResultLocal, &onEnterReturnType, -1, &methodReturnType, -1, stackEstimate,
                 Depth()};
  int valueSlots = slotsOf(methodReturnType);
  // The block starts with the method's return value on the stack: valueSlots of it, or none for
  // void.
  c.depth.push(valueSlots);
  bool guarded = thisClassIndex != -1;
  if (guarded) {
    openThisGuard(c);
  }
  if (methodReturnType != "V") {
    if (hasKind(probeDescriptor->myOnReturnParameters, ReturnValue)) {
      if (replacedType.empty()) {
        // Without replacement, a copy stays below for the return instruction. With replacement,
        // the value itself goes into the local, because the callback's result takes its place.
        generator.emit(valueSlots == 2 ? DUP2 : DUP);
        *stackEstimate += valueSlots == 2 ? 4 : 2;
        c.depth.push(valueSlots);
      }
      c.returnValueLocal = codeAttribute->addLocalVariableToTable();
      generateVariableStore(generator, methodReturnType, c.returnValueLocal);
      c.depth.current -= valueSlots;
    } else if (!replacedType.empty()) {
      // A replacing onReturn that does not take the value drops it.
      generator.emit(valueSlots == 2 ? POP2 : POP);
      c.depth.current -= valueSlots;
    }
  }
  int base = c.depth.current;
  pushArguments(c, *probeDescriptor->myOnReturnParameters, declaredTypes);
  generator.invokestatic(onReturnRef);
  // After the call only the kept return value, if any, remains, and onReturn's result goes on top
  // of it.
  c.depth.current = base;
  c.depth.push(slotsOf(onReturnType));
  if (guarded) {
    generator.ifeq_end();
  }
  padForSwitch(generator, containsSwitch);
  raiseToPeak(c);
  return true;
}

int insertOnExceptionCode(ClassFile* classFile, CodeAttribute* codeAttribute, ByteCodeGenerator& generator,
                          const ProbeDescriptor* probeDescriptor, int onExceptionRef, int onEnterResultLocal,
                          int thisClassIndex, const KVectorSafe<KString>& paramTypes,
                          const KVector<int>& onExitParamIndices, int* stackEstimate, bool isStaticOrConstructor,
                          bool containsSwitch, const KString& onEnterReturnType) {
  KASSERT(classFile);
  KASSERT(codeAttribute);
  KASSERT(probeDescriptor);
  KASSERT(stackEstimate);
  KVectorSafe<KString> declaredTypes(10);
  KString callbackReturnType;
  bool ext = probeDescriptor->myOnUncaughtExceptionExt;
  if (!acceptInput(EXCEPTION_BLOCK, probeDescriptor->myOnExceptionParameters,
                   probeDescriptor->myOnExceptionDescriptor, &declaredTypes, callbackReturnType, onEnterResultLocal,
                   onEnterReturnType, paramTypes, onExitParamIndices) ||
      (thisClassIndex != -1 && isStaticOrConstructor) || (!ext && callbackReturnType != "V")) {
    return -1;
  }
  BlockContext c{EXCEPTION_BLOCK, classFile, &generator, &paramTypes, &onExitParamIndices, thisClassIndex,
                 isStaticOrConstructor, onEnterResultLocal, &onEnterReturnType, -1, nullptr, -1, stackEstimate,
                 Depth()};
  int start = generator.getCodeLength();
  // A handler starts with the caught exception on the stack.
  c.depth.push(1);
  bool guarded = thisClassIndex != -1;
  if (guarded) {
    openThisGuard(c);
  }
  *stackEstimate += 1;
  if (hasKind(probeDescriptor->myOnExceptionParameters, ThrownException)) {
    if (!ext) {
      // The copy stays under the arguments for the athrow after the call.
      generator.emit(DUP);
      *stackEstimate += 1;
      c.depth.push(1);
    }
    // A fresh local holds the exception for ThrownException. With ext no copy is kept, since
    // nothing is rethrown.
    c.exceptionLocal = codeAttribute->addLocalVariableToTable();
    generator.astore(c.exceptionLocal);
    c.depth.current -= 1;
  } else if (ext) {
    generator.emit(POP);
    c.depth.current -= 1;
  }
  int base = c.depth.current;
  pushArguments(c, *probeDescriptor->myOnExceptionParameters, declaredTypes);
  generator.invokestatic(onExceptionRef);
  c.depth.current = base;
  c.depth.push(slotsOf(callbackReturnType));
  if (ext) {
    // The method returns the callback's value with the return opcode of its type, and the estimate
    // is raised to hold that value.
    generator.emit(returnOpcode(callbackReturnType));
    if (*stackEstimate < slotsOf(callbackReturnType)) {
      *stackEstimate = slotsOf(callbackReturnType);
    }
  } else {
    generator.emit(ATHROW);
  }
  if (guarded) {
    generator.ifeq_end();
    // Not the probe's receiver type: the caught exception, alone on the
    // stack, goes on unseen by the callback.
    generator.emit(ATHROW);
  }
  padForSwitch(generator, containsSwitch);
  raiseToPeak(c);
  // The block's size in bytes, padding included. On -1 above, nothing has been emitted.
  return generator.getCodeLength() - start;
}
