/*
 * Replays a method's bytecode over verification types to check its StackMapTable frames and to
 * report the frame in front of or after any instruction. A walk loads a table frame or the
 * implicit entry frame (restartAt) and follows one instruction at a time (step). At each new
 * instruction, a table frame there replaces the state once it accepts what reaches it (arrive).
 * walkTo chains these steps and keeps the current state when the target lies ahead. Locals and
 * stack are arrays sized by max_locals and max_stack, where a Long or Double takes two slots.
 * Frames are searched as if sorted by offset, and the first failure ends every later walk.
 */
#include "classfile/FrameSimulator.h"

#include <cstring>
#include <string>

namespace {

// The second slot of a Long or Double, in locals and on the stack. Keeping it
// apart from Top lets the walk refuse what the verifier refuses: popping,
// loading or duplicating half of a two-slot value. It never leaves the
// simulator: handed-out frames list a Long or Double as one entry.
const int HALF = 9;

// Only opcodes that bound a run of related instructions, or that get their own case, are named.
// step tests them with <= in ascending order, so each branch covers the opcodes between the
// previous bound and its own.
enum Opcode {
  ACONST_NULL = 1,
  ICONST_M1 = 2,
  ICONST_5 = 8,
  LCONST_0 = 9,
  LCONST_1 = 10,
  FCONST_0 = 11,
  FCONST_2 = 13,
  DCONST_0 = 14,
  DCONST_1 = 15,
  BIPUSH = 16,
  SIPUSH = 17,
  LDC = 18,
  LDC_W = 19,
  LDC2_W = 20,
  ILOAD = 21,
  ALOAD = 25,
  ILOAD_0 = 26,
  ALOAD_3 = 45,
  IALOAD = 46,
  SALOAD = 53,
  ISTORE = 54,
  ASTORE = 58,
  ISTORE_0 = 59,
  ASTORE_3 = 78,
  IASTORE = 79,
  SASTORE = 86,
  POP = 87,
  POP2 = 88,
  DUP = 89,
  DUP_X1 = 90,
  DUP_X2 = 91,
  DUP2 = 92,
  DUP2_X1 = 93,
  DUP2_X2 = 94,
  SWAP = 95,
  IADD = 96,
  DREM = 115,
  INEG = 116,
  DNEG = 119,
  ISHL = 120,
  LUSHR = 125,
  IAND = 126,
  LXOR = 131,
  IINC = 132,
  I2L = 133,
  I2S = 147,
  LCMP = 148,
  DCMPG = 152,
  IFEQ = 153,
  IFLE = 158,
  IF_ICMPEQ = 159,
  IF_ACMPNE = 166,
  GOTO = 167,
  JSR = 168,
  RET = 169,
  TABLESWITCH = 170,
  LOOKUPSWITCH = 171,
  IRETURN = 172,
  RETURN = 177,
  GETSTATIC = 178,
  PUTSTATIC = 179,
  GETFIELD = 180,
  PUTFIELD = 181,
  INVOKEVIRTUAL = 182,
  INVOKESPECIAL = 183,
  INVOKESTATIC = 184,
  INVOKEINTERFACE = 185,
  INVOKEDYNAMIC = 186,
  NEW = 187,
  NEWARRAY = 188,
  ANEWARRAY = 189,
  ARRAYLENGTH = 190,
  ATHROW = 191,
  CHECKCAST = 192,
  INSTANCEOF = 193,
  MONITORENTER = 194,
  MONITOREXIT = 195,
  WIDE = 196,
  MULTIANEWARRAY = 197,
  IFNULL = 198,
  IFNONNULL = 199,
  GOTO_W = 200,
  JSR_W = 201,
};

// Pool tags the walk reads (the entry classes only give names to some).
const int TAG_INTEGER = 3;
const int TAG_FLOAT = 4;
const int TAG_LONG = 5;
const int TAG_DOUBLE = 6;
const int TAG_CLASS = 7;
const int TAG_STRING = 8;
const int TAG_FIELDREF = 9;
const int TAG_METHODREF = 10;
const int TAG_INTERFACE_METHODREF = 11;
const int TAG_METHOD_HANDLE = 15;
const int TAG_METHOD_TYPE = 16;
const int TAG_DYNAMIC = 17;
const int TAG_INVOKE_DYNAMIC = 18;

// The verification type of one element kind per opcode group, in the order
// the instruction set numbers its typed variants (i, l, f, d, a).
const int TYPED[] = {VerificationType::INTEGER, VerificationType::LONG, VerificationType::FLOAT,
                     VerificationType::DOUBLE, VerificationType::OBJECT};

// Element types of the arrays newarray makes, by its atype operand (4..11).
const char* const PRIMITIVE_ARRAYS[] = {"[Z", "[C", "[F", "[D", "[B", "[S", "[I", "[J"};

// A class type with 0 where classAt passes a pool index, for types not read from a Class entry,
// such as ldc and newarray results.
VerificationType named(const char* name) {
  return VerificationType::object(0, name, (int)strlen(name));
}

bool isTwoSlot(int tag) {
  return tag == VerificationType::LONG || tag == VerificationType::DOUBLE;
}

// Uninitialized objects count too, so aload, astore and the receiver pop of an invokespecial of
// <init> can carry them before the constructor runs.
bool isReference(const VerificationType& type) {
  return type.myTag == VerificationType::OBJECT || type.myTag == VerificationType::NULL_TYPE ||
         type.myTag == VerificationType::UNINITIALIZED || type.myTag == VerificationType::UNINITIALIZED_THIS;
}

// Callers check the operand bytes are inside the code (CVP_NEED) before calling this.
int readU2(const unsigned char* p) {
  return (p[0] << 8) | p[1];
}

// The value is built in unsigned, so the top byte can shift into the sign bit: bytes FF FF FF FE
// give -2.
int readS4(const unsigned char* p) {
  return (int)(((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | (unsigned)p[3]);
}

// One field type of a descriptor starting at text[i]; i moves past it.
// False for a malformed type (or 'V', which only a return may be).
bool parseFieldType(const char* text, int length, int& i, VerificationType& op_type) {
  int start = i;
  while (i < length && text[i] == '[') {
    i++;
  }
  // At most 255 dimensions are accepted, the class-file limit for array types.
  if (i >= length || i - start > 255) {
    return false;
  }
  char kind = text[i];
  if (kind == 'L') {
    int nameStart = i + 1;
    while (i < length && text[i] != ';') {
      i++;
    }
    // A missing ';' or an empty name, as in "L;", is malformed.
    if (i >= length || i == nameStart) {
      return false;
    }
    i++;
    // An array type keeps its whole descriptor as its name ("[Ljava/lang/String;", from start). A
    // plain class keeps only the text between L and ;: "Ljava/lang/Object;" gives
    // "java/lang/Object", 16 bytes.
    op_type = start < nameStart - 1 ? VerificationType::object(0, text + start, i - start)
                                    : VerificationType::object(0, text + nameStart, i - 1 - nameStart);
    return true;
  }
  i++;
  if (start < i - 1) {
    // strchr also matches the terminating zero, hence the separate '\0' test. A primitive array
    // such as "[I" becomes a class type named "[I".
    if (strchr("ZBCSIJFD", kind) == nullptr || kind == '\0') {
      return false;
    }
    op_type = VerificationType::object(0, text + start, i - start);
    return true;
  }
  // Boolean, byte, char and short all verify as Integer.
  switch (kind) {
    case 'Z':
    case 'B':
    case 'C':
    case 'S':
    case 'I':
      op_type = VerificationType::simple(VerificationType::INTEGER);
      return true;
    case 'F':
      op_type = VerificationType::simple(VerificationType::FLOAT);
      return true;
    case 'J':
      op_type = VerificationType::simple(VerificationType::LONG);
      return true;
    case 'D':
      op_type = VerificationType::simple(VerificationType::DOUBLE);
      return true;
    default:
      return false;
  }
}

int slotsOf(const VerificationType& type) {
  return isTwoSlot(type.myTag) ? 2 : 1;
}

// Whether a value of type 'actual' may stand where a frame says 'declared',
// as far as can be told without the class hierarchy (references of any
// class are taken as compatible).
bool fitsFrame(const VerificationType& actual, const VerificationType& declared) {
  // Top accepts anything, so a frame may drop values it does not need. An Object slot takes any
  // object or null. Every other tag, Uninitialized included, must be equal by VerificationType's
  // ==.
  switch (declared.myTag) {
    case VerificationType::TOP:
      return true;
    case VerificationType::OBJECT:
      return actual.myTag == VerificationType::OBJECT || actual.myTag == VerificationType::NULL_TYPE;
    default:
      return actual == declared;
  }
}

}  // namespace

FrameSimulator::FrameSimulator(const ClassFile& classFile, const MethodInfo& method,
                               const std::vector<StackMapFrame>& frames)
    : myClassFile(classFile),
      myMethod(method),
      myFrames(frames),
      myCode(nullptr),
      myCodeLength(0),
      myMaxLocals(0),
      myMaxStack(0),
      myLocals(nullptr),
      myStack(nullptr),
      myStackSize(0),
      myPosition(-1),
      myNextFrame(0),
      myFallsThrough(false),
      myPending(false),
      myFailure(nullptr),
      myFailureOffset(0) {
  // Without a Code attribute the simulator stays failed and myCode stays null. checkAll and walkTo
  // test failed() first, so the code is never read.
  const CodeAttribute* code = method.getCodeAttribute();
  if (code == nullptr) {
    fail("method has no code");
    return;
  }
  myCode = code->getCode();
  myCodeLength = code->getCodeLength();
  myMaxLocals = code->getMaxLocals();
  myMaxStack = code->getMaxStack();
  // At least one element is allocated for each array, so both arrays exist even when max_locals or
  // max_stack is 0.
  myLocals = new VerificationType[myMaxLocals > 0 ? myMaxLocals : 1];
  myStack = new VerificationType[myMaxStack > 0 ? myMaxStack : 1];
}

FrameSimulator::~FrameSimulator() {
  delete[] myLocals;
  delete[] myStack;
}

KString FrameSimulator::getError() const {
  if (myFailure == nullptr) {
    return KString();
  }
  return KString(myFailure) + " at offset " + KString((long)myFailureOffset);
}

// Keeps only the first reason. myPosition is -1 outside a walk, and that is reported as offset 0.
// Returns false, so callers can return it or assign it to ok.
bool FrameSimulator::fail(const char* reason) {
  if (myFailure == nullptr) {
    myFailure = reason;
    myFailureOffset = myPosition > 0 ? myPosition : 0;
  }
  return false;
}

// The state in front of the instruction at offset, after any table frame there has been applied.
// Returns false with a failure when offset is not an instruction start or the walk up to it fails.
bool FrameSimulator::frameAt(int offset, StackMapFrame& op_frame) {
  if (!walkTo(offset)) {
    return false;
  }
  toFrame(offset, op_frame);
  return true;
}

// Returns the state after the instruction only when control falls through to the next one. After
// goto, return, athrow or a switch there is no such state, and false is returned without recording
// a failure.
bool FrameSimulator::frameAfter(int offset, StackMapFrame& op_frame) {
  if (!walkTo(offset) || !step()) {
    return false;
  }
  if (!myFallsThrough) {
    myPosition = -1;  // the state after a jump belongs to no instruction
    return false;
  }
  // A table frame of the next instruction takes over on the next walk.
  myPending = true;
  // The frame is stamped with the next instruction's offset, where this state arrives.
  toFrame(myPosition, op_frame);
  return true;
}

// Walks the whole code once from the implicit frame, so every table frame is met in order and
// checked against what flows into it; restartAt(-1) also checks a frame at offset 0.
bool FrameSimulator::checkAll() {
  if (failed() || !restartAt(-1)) {
    return false;
  }
  while (myPosition < myCodeLength) {
    // There is no arrive after the last instruction, because myPosition then equals the code
    // length and no instruction starts there.
    if (!step() || (myPosition < myCodeLength && !arrive())) {
      return false;
    }
  }
  // The last instruction must not fall through: code ending in iadd fails here.
  if (myFallsThrough) {
    return fail("code runs off its end");
  }
  // Table frames the walk never consumed lie at or past the end of the code.
  if (myNextFrame < (int)myFrames.size()) {
    myPosition = myFrames[myNextFrame].myOffset;
    return fail("frame is not at an instruction start");
  }
  return true;
}

// Brings the state in front of the instruction at offset, applying the
// table frames met on the way.
bool FrameSimulator::walkTo(int offset) {
  if (failed()) {
    return false;
  }
  if (offset < 0 || offset >= myCodeLength) {
    myPosition = offset;
    return fail("offset outside the code");
  }
  // Going backward, or starting from no valid state, restarts at the nearest table frame at or
  // before offset. E.g. with frames at 5 and 12, offset 12 gives low 2 and restarts at frame 1.
  // Offset 3 gives low 0 and restarts from the implicit frame.
  if (myPosition < 0 || myPosition > offset) {
    // The last table frame at or before offset (-1: the implicit one).
    int low = 0;
    int high = (int)myFrames.size();
    while (low < high) {
      int middle = (low + high) / 2;
      if (myFrames[middle].myOffset <= offset) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    if (!restartAt(low - 1)) {
      return false;
    }
  } else if (myPending && !arrive()) {
    return false;
  }
  while (myPosition < offset) {
    if (!step() || !arrive()) {
      return false;
    }
  }
  // Stepping went past offset, so offset lies inside an instruction.
  if (myPosition > offset) {
    myPosition = offset;
    fail("offset is not an instruction start");
    return false;
  }
  return true;
}

// The walk has just come to myPosition (by a step, or at the start with the
// implicit frame): a table frame there replaces the state, after checking
// that it accepts what falls into it.
bool FrameSimulator::arrive() {
  myPending = false;
  // myNextFrame is the first frame not yet applied. A frame below myPosition was stepped over, so
  // it sits inside an instruction.
  if (myNextFrame < (int)myFrames.size() && myFrames[myNextFrame].myOffset < myPosition) {
    myPosition = myFrames[myNextFrame].myOffset;
    return fail("frame is not at an instruction start");
  }
  // With no frame here, the stepped state carries on if control fell through. After goto, return
  // or athrow, nothing says what the state is.
  if (myNextFrame >= (int)myFrames.size() || myFrames[myNextFrame].myOffset != myPosition) {
    return myFallsThrough ? true : fail("no frame after an unconditional jump");
  }
  const StackMapFrame& frame = myFrames[myNextFrame];
  // A frame reached by fall-through must accept the state. Each declared stack entry is checked
  // against the slot it covers, a declared Long or Double also covering the HALF after it. The
  // slot count must end equal to the stack size: state [Int, Long, HALF] against [Int, Long]
  // checks slots 0 and 1 and ends at 3. Locals are checked only as far as the frame lists them.
  if (myFallsThrough) {
    int slot = 0;
    for (const VerificationType& type : frame.myStack) {
      if (slot >= myStackSize || !fitsFrame(myStack[slot], type)) {
        return fail("frame does not accept the stack that reaches it");
      }
      slot += slotsOf(type);
    }
    if (slot != myStackSize) {
      return fail("frame does not accept the stack that reaches it");
    }
    slot = 0;
    for (const VerificationType& type : frame.myLocals) {
      if (slot >= myMaxLocals || !fitsFrame(myLocals[slot], type)) {
        return fail("frame does not accept the locals that reach it");
      }
      slot += slotsOf(type);
    }
  }
  // In both cases the frame then replaces the state, and myNextFrame moves past it.
  return restartAt(myNextFrame);
}

// Loads table frame frameIndex, or with -1 the implicit frame at offset 0
// (and then arrives there, as the verifier checks a table frame at 0
// against the implicit one).
bool FrameSimulator::restartAt(int frameIndex) {
  StackMapFrame initial;
  const StackMapFrame* frame = &initial;
  if (frameIndex < 0) {
    StackMapFrames::initialFrame(myClassFile, myMethod, initial);
  } else {
    frame = &myFrames[frameIndex];
  }
  myPosition = frame->myOffset;
  myPending = false;
  // Frame entries expand to slots: a Long at entry 1 fills slots 1 and 2, the second holding HALF.
  // The locals left over become Top (the default VerificationType).
  int slot = 0;
  for (const VerificationType& type : frame->myLocals) {
    if (slot + slotsOf(type) > myMaxLocals) {
      return fail("frame has more locals than the method");
    }
    myLocals[slot++] = type;
    if (isTwoSlot(type.myTag)) {
      myLocals[slot++] = VerificationType::simple(HALF);
    }
  }
  for (; slot < myMaxLocals; slot++) {
    myLocals[slot] = VerificationType();
  }
  myStackSize = 0;
  for (const VerificationType& type : frame->myStack) {
    if (myStackSize + slotsOf(type) > myMaxStack) {
      return fail("frame has a deeper stack than the method");
    }
    myStack[myStackSize++] = type;
    if (isTwoSlot(type.myTag)) {
      myStack[myStackSize++] = VerificationType::simple(HALF);
    }
  }
  myNextFrame = frameIndex + 1;
  // Nothing flows into a table frame, so myFallsThrough is false there. The implicit frame counts
  // as falling through, so that arrive checks a table frame at offset 0 against it and then
  // applies it.
  myFallsThrough = frameIndex < 0;
  return frameIndex >= 0 || arrive();
}

// Trailing Top locals are dropped and HALF slots removed, so a Long is one entry as in
// StackMapTable: locals [Int, Long, HALF, Top] give [Int, Long].
void FrameSimulator::toFrame(int offset, StackMapFrame& op_frame) const {
  op_frame.myOffset = offset;
  op_frame.myLocals.clear();
  op_frame.myStack.clear();
  int end = myMaxLocals;
  while (end > 0 && (myLocals[end - 1].myTag == VerificationType::TOP)) {
    end--;
  }
  for (int slot = 0; slot < end; slot++) {
    if (myLocals[slot].myTag != HALF) {
      op_frame.myLocals.push_back(myLocals[slot]);
    }
  }
  for (int slot = 0; slot < myStackSize; slot++) {
    if (myStack[slot].myTag != HALF) {
      op_frame.myStack.push_back(myStack[slot]);
    }
  }
}

// A Long or Double also pushes its HALF marker and counts as two against max_stack.
bool FrameSimulator::push(const VerificationType& type) {
  int slots = slotsOf(type);
  if (myStackSize + slots > myMaxStack) {
    return fail("operand stack overflow");
  }
  myStack[myStackSize++] = type;
  if (slots == 2) {
    myStack[myStackSize++] = VerificationType::simple(HALF);
  }
  return true;
}

// An Object pops any reference through popReference. A Long or Double needs HALF on top and its
// own tag right below, so half of one never passes.
bool FrameSimulator::pop(int tag) {
  if (tag == VerificationType::OBJECT) {
    return popReference(nullptr);
  }
  if (isTwoSlot(tag)) {
    if (myStackSize < 2 || myStack[myStackSize - 1].myTag != HALF || myStack[myStackSize - 2].myTag != tag) {
      return fail("operand stack does not hold the expected Long or Double");
    }
    myStackSize -= 2;
    return true;
  }
  if (myStackSize < 1 || myStack[myStackSize - 1].myTag != tag) {
    return fail("operand stack does not hold the expected type");
  }
  myStackSize--;
  return true;
}

// op_type receives the popped type, uninitialized ones included; nullptr discards it.
bool FrameSimulator::popReference(VerificationType* op_type) {
  if (myStackSize < 1 || !isReference(myStack[myStackSize - 1])) {
    return fail("operand stack does not hold a reference");
  }
  myStackSize--;
  if (op_type != nullptr) {
    *op_type = myStack[myStackSize];
  }
  return true;
}

// An array reference, or null (which the verifier takes for any array).
bool FrameSimulator::popArray(VerificationType* op_array) {
  VerificationType array;
  if (!popReference(&array)) {
    return false;
  }
  // An array is an Object whose name begins with '[' and has at least two bytes, as in "[I".
  if (array.myTag == VerificationType::NULL_TYPE ||
      (array.myTag == VerificationType::OBJECT && array.myNameLength >= 2 && array.myName[0] == '[')) {
    *op_array = array;
    return true;
  }
  return fail("array instruction on a value that is no array");
}

// A reference load pushes the local's own type, with its class name or uninitialized offset
// intact. Other loads need the exact tag, and a Long or Double also needs HALF in the next slot.
bool FrameSimulator::load(int index, int tag) {
  int slots = tag == VerificationType::OBJECT ? 1 : slotsOf(VerificationType::simple(tag));
  if (index + slots > myMaxLocals) {
    return fail("local variable index past the method's locals");
  }
  const VerificationType& local = myLocals[index];
  if (tag == VerificationType::OBJECT) {
    if (!isReference(local)) {
      return fail("aload of a local that holds no reference");
    }
    return push(local);
  }
  if (local.myTag != tag || (slots == 2 && myLocals[index + 1].myTag != HALF)) {
    return fail("load of a local that holds another type");
  }
  return pushSimple(tag);
}

bool FrameSimulator::store(int index, int tag) {
  // value starts as the plain tag and, for astore, becomes the popped reference type.
  VerificationType value = VerificationType::simple(tag);
  if (tag == VerificationType::OBJECT) {
    if (!popReference(&value)) {
      return false;
    }
  } else if (!pop(tag)) {
    return false;
  }
  int slots = slotsOf(value);
  if (index + slots > myMaxLocals) {
    return fail("local variable index past the method's locals");
  }
  // A two-slot value loses its meaning when either of its slots is
  // overwritten: the slot left over becomes Top.
  for (int slot = index; slot < index + slots; slot++) {
    // E.g. locals [Long, HALF] and istore_1: slot 1 holds HALF, so slot 0 becomes Top, leaving
    // [Top, Int].
    if (isTwoSlot(myLocals[slot].myTag) && slot + 1 < myMaxLocals) {
      myLocals[slot + 1] = VerificationType();
    } else if (myLocals[slot].myTag == HALF && slot > 0) {
      myLocals[slot - 1] = VerificationType();
    }
  }
  myLocals[index] = value;
  if (slots == 2) {
    myLocals[index + 1] = VerificationType::simple(HALF);
  }
  return true;
}

// The dup family on stack slots: the top count slots are copied under the
// depth slots below them. Neither the copied group nor the place it goes may
// cut a Long or Double in two.
bool FrameSimulator::duplicate(int count, int depth) {
  // E.g. dup_x1 (count 1, depth 1) on [A, B, C]: base is 1, and slots 1..2 move up one to give [A,
  // B, B, C]. The copy of C then goes to slot 1, giving [A, C, B, C].
  int size = myStackSize;
  if (size < count + depth) {
    return fail("operand stack underflow");
  }
  int base = size - count - depth;
  // HALF at the lowest copied slot would copy a second half alone. HALF at base would insert the
  // copy between two halves.
  if (myStack[size - count].myTag == HALF || (depth > 0 && myStack[base].myTag == HALF)) {
    return fail("stack operation splits a Long or Double");
  }
  // Checked before moving, since slots up to size + count - 1 are written.
  if (size + count > myMaxStack) {
    return fail("operand stack overflow");
  }
  for (int i = size - 1; i >= base; i--) {
    myStack[i + count] = myStack[i];
  }
  for (int j = 0; j < count; j++) {
    myStack[base + j] = myStack[size + j];
  }
  myStackSize = size + count;
  return true;
}

// The type keeps the pool index and points at the Utf8 bytes. An empty name is refused like a
// missing entry.
bool FrameSimulator::classAt(int index, VerificationType* op_type) {
  const ConstantPool& pool = myClassFile.getConstantPool();
  const ConstantClassInfo* entry = ConstantClassInfo::at(pool, index);
  const ConstantUtf8Info* name = entry != nullptr ? ConstantUtf8Info::at(pool, entry->getNameIndex()) : nullptr;
  if (name == nullptr || name->getByteLength() == 0) {
    return fail("operand does not name a Class entry");
  }
  *op_type = VerificationType::object(index, (const char*)name->getBytes(), name->getByteLength());
  return true;
}

// twoSlot is true only for ldc2_w, so ldc of a Long and ldc2_w of an Integer both fail the size
// test below.
bool FrameSimulator::loadConstant(int index, bool twoSlot) {
  const ConstantPool& pool = myClassFile.getConstantPool();
  const ConstantPoolInfo* entry = index > 0 && index < pool.size() ? pool.get(index) : nullptr;
  if (entry == nullptr) {
    return fail("ldc of an empty constant-pool slot");
  }
  VerificationType type;
  switch (entry->getTag()) {
    case TAG_INTEGER:
      type = VerificationType::simple(VerificationType::INTEGER);
      break;
    case TAG_FLOAT:
      type = VerificationType::simple(VerificationType::FLOAT);
      break;
    case TAG_LONG:
      type = VerificationType::simple(VerificationType::LONG);
      break;
    case TAG_DOUBLE:
      type = VerificationType::simple(VerificationType::DOUBLE);
      break;
    case TAG_STRING:
      type = named("java/lang/String");
      break;
    case TAG_CLASS:
      type = named("java/lang/Class");
      break;
    case TAG_METHOD_TYPE:
      type = named("java/lang/invoke/MethodType");
      break;
    case TAG_METHOD_HANDLE:
      type = named("java/lang/invoke/MethodHandle");
      break;
    case TAG_DYNAMIC: {
      // A dynamic constant has the type its NameAndType descriptor names.
      const ConstantDynamicInfo* dynamic = static_cast<const ConstantDynamicInfo*>(entry);
      const ConstantNameAndTypeInfo* nameAndType = ConstantNameAndTypeInfo::at(pool, dynamic->getNameAndTypeIndex());
      const ConstantUtf8Info* descriptor =
          nameAndType != nullptr ? ConstantUtf8Info::at(pool, nameAndType->getDescriptorIndex()) : nullptr;
      int i = 0;
      if (descriptor == nullptr ||
          !parseFieldType((const char*)descriptor->getBytes(), descriptor->getByteLength(), i, type) ||
          i != descriptor->getByteLength()) {
        return fail("dynamic constant with a malformed type");
      }
      break;
    }
    default:
      return fail("ldc of a constant that cannot be loaded");
  }
  if (isTwoSlot(type.myTag) != twoSlot) {
    return fail("ldc of a constant of the wrong size");
  }
  return push(type);
}

bool FrameSimulator::accessField(int opcode, int index) {
  const ConstantPool& pool = myClassFile.getConstantPool();
  const ConstantMemberRefInfo* field =
      static_cast<const ConstantMemberRefInfo*>(ConstantPoolInfo::entryAt(pool, index, TAG_FIELDREF));
  const ConstantNameAndTypeInfo* nameAndType =
      field != nullptr ? ConstantNameAndTypeInfo::at(pool, field->getNameAndTypeIndex()) : nullptr;
  const ConstantUtf8Info* descriptor =
      nameAndType != nullptr ? ConstantUtf8Info::at(pool, nameAndType->getDescriptorIndex()) : nullptr;
  VerificationType type;
  int i = 0;
  if (descriptor == nullptr ||
      !parseFieldType((const char*)descriptor->getBytes(), descriptor->getByteLength(), i, type) ||
      i != descriptor->getByteLength()) {
    return fail("field instruction does not name a field of a valid type");
  }
  // putstatic and putfield pop by the descriptor's tag. An Object tag there takes any reference
  // through pop().
  switch (opcode) {
    case GETSTATIC:
      return push(type);
    case PUTSTATIC:
      return pop(type.myTag);
    case GETFIELD:
      // getfield pops the object reference, then pushes the field's type.
      return popReference(nullptr) && push(type);
    default:
      // putfield: a constructor may set its own fields before calling
      // super(), so the object may still be uninitializedThis.
      return pop(type.myTag) && popReference(nullptr);
  }
}

// Caches the name per element.myValue, the pool index classAt passed, so repeated anewarray of one
// class reuses one kept string. "java/lang/String" (16 bytes) gives "[Ljava/lang/String;" (19 = 16
// + 3), and "[I" gives "[[I" (3 = 2 + 1).
VerificationType FrameSimulator::arrayOf(const VerificationType& element) {
  int index = element.myValue;
  if ((int)myArrayNames.size() <= index) {
    myArrayNames.resize((size_t)index + 1, nullptr);
  }
  const char* name = myArrayNames[(size_t)index];
  int length = element.myName[0] == '[' ? element.myNameLength + 1 : element.myNameLength + 3;
  if (name == nullptr) {
    std::string text = element.myName[0] == '[' ? "[" + std::string(element.myName, (size_t)element.myNameLength)
                                                : "[L" + std::string(element.myName, (size_t)element.myNameLength) + ";";
    // The text goes through keepText, and the returned pointer is cached and used rather than the
    // local string, which ends with this call.
    name = myClassFile.keepText(text.data(), length);
    myArrayNames[(size_t)index] = name;
  }
  return VerificationType::object(0, name, length);
}

// Checks and pops the arguments of a method descriptor; op_returnStart gets
// the position of the return type.
bool FrameSimulator::popArguments(const char* descriptor, int length, int* op_returnStart) {
  // Works in two passes. The first checks syntax and counts slots; the second runs only after that
  // and matches types from the deepest argument up. E.g. "(IJLjava/lang/String;)V" needs 4 slots:
  // Int at base, Long and HALF above it, a reference on top. returnStart is then the index of 'V';
  // "()V" is the shortest accepted descriptor.
  if (length < 3 || descriptor[0] != '(') {
    return fail("malformed method descriptor");
  }
  int slots = 0;
  int i = 1;
  VerificationType type;
  while (i < length && descriptor[i] != ')') {
    if (!parseFieldType(descriptor, length, i, type)) {
      return fail("malformed method descriptor");
    }
    slots += slotsOf(type);
  }
  if (i >= length) {
    return fail("malformed method descriptor");
  }
  *op_returnStart = i + 1;
  if (slots > myStackSize) {
    return fail("operand stack underflow");
  }
  int base = myStackSize - slots;
  int slot = base;
  for (i = 1; descriptor[i] != ')';) {
    // The first pass already validated this text, so the result is not tested.
    parseFieldType(descriptor, length, i, type);
    const VerificationType& actual = myStack[slot];
    // Reference parameters take any reference, uninitialized ones included; other parameters need
    // the exact tag.
    bool fits = type.myTag == VerificationType::OBJECT ? isReference(actual) : actual.myTag == type.myTag;
    if (!fits || (isTwoSlot(type.myTag) && myStack[slot + 1].myTag != HALF)) {
      return fail("argument of the wrong type");
    }
    slot += slotsOf(type);
  }
  myStackSize = base;
  return true;
}

bool FrameSimulator::pushReturn(const char* descriptor, int length, int returnStart) {
  // 'V' is accepted only as the last byte. Otherwise the rest must be exactly one field type,
  // which is pushed.
  if (returnStart == length - 1 && descriptor[returnStart] == 'V') {
    return true;
  }
  VerificationType type;
  int i = returnStart;
  if (!parseFieldType(descriptor, length, i, type) || i != length) {
    return fail("malformed method descriptor");
  }
  return push(type);
}

// After a constructor call: every copy of the receiver (in locals and on the
// stack) becomes an initialized object of its class.
bool FrameSimulator::initialize(const VerificationType& receiver) {
  VerificationType done;
  // uninitializedThis becomes this class's own type. An uninitialized(offset) becomes the class
  // named by the new instruction at that offset, whose operand must lie inside the code.
  if (receiver.myTag == VerificationType::UNINITIALIZED_THIS) {
    const KString& self = myClassFile.getSignature();
    done = VerificationType::object(myClassFile.getThisClass(), self.c_str(), self.length());
  } else if (receiver.myTag == VerificationType::UNINITIALIZED) {
    int at = receiver.myValue;
    if (at < 0 || at + 3 > myCodeLength || myCode[at] != NEW) {
      return fail("uninitialized type does not name a new instruction");
    }
    if (!classAt(readU2(myCode + at + 1), &done)) {
      return false;
    }
  } else {
    return fail("constructor call on an initialized object");
  }
  // Every copy equal by == is replaced, e.g. the one kept on the stack by new, dup, invokespecial
  // <init>, and any copies stored in locals.
  for (int slot = 0; slot < myMaxLocals; slot++) {
    if (myLocals[slot] == receiver) {
      myLocals[slot] = done;
    }
  }
  for (int slot = 0; slot < myStackSize; slot++) {
    if (myStack[slot] == receiver) {
      myStack[slot] = done;
    }
  }
  return true;
}

bool FrameSimulator::invoke(int opcode, int index) {
  const ConstantPool& pool = myClassFile.getConstantPool();
  const ConstantPoolInfo* entry = index > 0 && index < pool.size() ? pool.get(index) : nullptr;
  int tag = entry != nullptr ? entry->getTag() : 0;
  int nameAndTypeIndex = 0;
  if (opcode == INVOKEDYNAMIC) {
    if (tag != TAG_INVOKE_DYNAMIC) {
      return fail("invokedynamic does not name an InvokeDynamic entry");
    }
    nameAndTypeIndex = static_cast<const ConstantDynamicInfo*>(entry)->getNameAndTypeIndex();
  } else {
    if (tag != TAG_METHODREF && tag != TAG_INTERFACE_METHODREF) {
      return fail("invoke does not name a method");
    }
    nameAndTypeIndex = static_cast<const ConstantMemberRefInfo*>(entry)->getNameAndTypeIndex();
  }
  const ConstantNameAndTypeInfo* nameAndType = ConstantNameAndTypeInfo::at(pool, nameAndTypeIndex);
  const ConstantUtf8Info* name = nameAndType != nullptr ? ConstantUtf8Info::at(pool, nameAndType->getNameIndex()) : nullptr;
  const ConstantUtf8Info* type =
      nameAndType != nullptr ? ConstantUtf8Info::at(pool, nameAndType->getDescriptorIndex()) : nullptr;
  if (name == nullptr || type == nullptr) {
    return fail("invoke does not name a method");
  }
  const char* descriptor = (const char*)type->getBytes();
  int length = type->getByteLength();
  bool constructor = name->equals("<init>", 6);
  if (constructor && opcode != INVOKESPECIAL) {
    return fail("constructor called by an instruction other than invokespecial");
  }
  int returnStart = 0;
  if (!popArguments(descriptor, length, &returnStart)) {
    return false;
  }
  // invokestatic and invokedynamic have no receiver. The other invokes pop it after the arguments,
  // because it lies below them.
  if (opcode != INVOKESTATIC && opcode != INVOKEDYNAMIC) {
    VerificationType receiver;
    if (!popReference(&receiver)) {
      return false;
    }
    // A constructor pushes nothing; instead, every copy of the receiver becomes an initialized
    // object.
    if (constructor) {
      if (returnStart != length - 1 || descriptor[returnStart] != 'V') {
        return fail("constructor that returns a value");
      }
      return initialize(receiver);
    }
  }
  return pushReturn(descriptor, length, returnStart);
}

// Byte length of the instruction at offset. Returns 0 when the offset is outside the code, the
// opcode is undefined, or the instruction would run past codeLength. It reads only its arguments,
// no simulator state.
int FrameSimulator::instructionLength(const unsigned char* code, int codeLength, int offset) {
  // Lengths of the fixed-size opcodes 0..201; 0 for those handled below
  // (the switches, wide) and for undefined ones.
  static const unsigned char LENGTHS[JSR_W + 1] = {
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 2, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // 0-33
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // 34-66
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 67-99
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3,  // 100-132
      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 133-165
      3, 3, 3, 2, 0, 0, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 5, 5, 3, 2, 3, 1, 1, 3, 3, 1, 1, 0, 4, 3,  // 166-198
      3, 5, 5};                                                                                         // 199-201
  if (code == nullptr || offset < 0 || offset >= codeLength) {
    return 0;
  }
  int opcode = code[offset];
  // long long is used because high - low + 1 and the pair count come from 32-bit operands and can
  // exceed int. 1 << 40 marks an impossible length, which the final test turns into 0.
  long long length;
  if (opcode == TABLESWITCH || opcode == LOOKUPSWITCH) {
    // Switch operands start at the next multiple of 4 after the opcode: at offset 5, operands is
    // 3, the opcode plus two padding bytes.
    int operands = 1 + (3 - offset % 4);
    int header = opcode == TABLESWITCH ? 12 : 8;
    if (codeLength - offset < operands + header) {
      return 0;
    }
    const unsigned char* at = code + offset + operands;
    if (opcode == TABLESWITCH) {
      long long low = readS4(at + 4);
      long long high = readS4(at + 8);
      length = low > high ? 1LL << 40 : operands + header + 4 * (high - low + 1);
    } else {
      long long pairs = readS4(at + 4);
      length = pairs < 0 ? 1LL << 40 : operands + header + 8 * pairs;
    }
  } else if (opcode == WIDE) {
    // wide iinc has a 2-byte index and a 2-byte constant (6 bytes in all); the widened loads and
    // stores have a 2-byte index (4 bytes).
    length = codeLength - offset < 2 ? 1LL << 40 : code[offset + 1] == IINC ? 6 : 4;
  } else {
    length = opcode <= JSR_W ? LENGTHS[opcode] : 0;
  }
  return length > 0 && length <= codeLength - offset ? (int)length : 0;
}

// Follows the instruction at myPosition: the state afterwards, myPosition at
// the next instruction, myFallsThrough false when control never goes there.
bool FrameSimulator::step() {
  // Source and result tags of i2l through d2f, in opcode order.
  static const int CONVERSIONS[][2] = {
      {VerificationType::INTEGER, VerificationType::LONG},   {VerificationType::INTEGER, VerificationType::FLOAT},
      {VerificationType::INTEGER, VerificationType::DOUBLE}, {VerificationType::LONG, VerificationType::INTEGER},
      {VerificationType::LONG, VerificationType::FLOAT},     {VerificationType::LONG, VerificationType::DOUBLE},
      {VerificationType::FLOAT, VerificationType::INTEGER},  {VerificationType::FLOAT, VerificationType::LONG},
      {VerificationType::FLOAT, VerificationType::DOUBLE},   {VerificationType::DOUBLE, VerificationType::INTEGER},
      {VerificationType::DOUBLE, VerificationType::LONG},    {VerificationType::DOUBLE, VerificationType::FLOAT}};
  // Element types of the array loads and stores, iaload .. saload.
  static const int ELEMENTS[] = {VerificationType::INTEGER, VerificationType::LONG,   VerificationType::FLOAT,
                                 VerificationType::DOUBLE,  VerificationType::OBJECT, VerificationType::INTEGER,
                                 VerificationType::INTEGER, VerificationType::INTEGER};
  const int pc = myPosition;
  const unsigned char* at = myCode + pc;
  const int available = myCodeLength - pc;
  const int opcode = at[0];
  int length = 1;
  bool ok = true;
  // Each instruction is taken to fall through unless a case clears this. Conditional branches keep
  // it, since a step follows only the next instruction, and the state at a jump target comes from
  // a table frame.
  myFallsThrough = true;

  // Operand bytes are read only after this check.
#define CVP_NEED(n)                                  \
  if (available < (n)) {                             \
    return fail("code ends inside an instruction"); \
  }                                                  \
  length = (n)

  if (opcode == 0) {
    // nop
  } else if (opcode == ACONST_NULL) {
    ok = pushSimple(VerificationType::NULL_TYPE);
  } else if (opcode <= ICONST_5) {
    ok = pushSimple(VerificationType::INTEGER);
  } else if (opcode <= LCONST_1) {
    ok = pushSimple(VerificationType::LONG);
  } else if (opcode <= FCONST_2) {
    ok = pushSimple(VerificationType::FLOAT);
  } else if (opcode <= DCONST_1) {
    ok = pushSimple(VerificationType::DOUBLE);
  } else if (opcode == BIPUSH) {
    CVP_NEED(2);
    ok = pushSimple(VerificationType::INTEGER);
  } else if (opcode == SIPUSH) {
    CVP_NEED(3);
    ok = pushSimple(VerificationType::INTEGER);
  } else if (opcode == LDC) {
    CVP_NEED(2);
    // ldc has a one-byte pool index; ldc_w and ldc2_w have a two-byte one.
    ok = loadConstant(at[1], false);
  } else if (opcode == LDC_W || opcode == LDC2_W) {
    CVP_NEED(3);
    ok = loadConstant(readU2(at + 1), opcode == LDC2_W);
  } else if (opcode <= ALOAD) {
    CVP_NEED(2);
    ok = load(at[1], TYPED[opcode - ILOAD]);
  } else if (opcode <= ALOAD_3) {
    // iload_0..aload_3 come in groups of four per type: aload_1 (43) is 17 past iload_0, so index
    // 1 and TYPED[4], Object.
    ok = load((opcode - ILOAD_0) % 4, TYPED[(opcode - ILOAD_0) / 4]);
  } else if (opcode <= SALOAD) {
    VerificationType array;
    int element = ELEMENTS[opcode - IALOAD];
    // The index is on top, with the array reference below it.
    ok = pop(VerificationType::INTEGER) && popArray(&array);
    if (ok && element != VerificationType::OBJECT) {
      ok = pushSimple(element);
    } else if (ok && array.myTag == VerificationType::NULL_TYPE) {
      ok = pushSimple(VerificationType::NULL_TYPE);
    } else if (ok && (array.myName[1] == 'L' || array.myName[1] == '[')) {
      ok = array.myName[1] == 'L'
               ? push(VerificationType::object(0, array.myName + 2, array.myNameLength - 3))
               : push(VerificationType::object(0, array.myName + 1, array.myNameLength - 1));
    } else if (ok) {
      ok = fail("aaload from an array of primitives");
    }
  } else if (opcode <= ASTORE) {
    CVP_NEED(2);
    ok = store(at[1], TYPED[opcode - ISTORE]);
  } else if (opcode <= ASTORE_3) {
    ok = store((opcode - ISTORE_0) % 4, TYPED[(opcode - ISTORE_0) / 4]);
  } else if (opcode <= SASTORE) {
    VerificationType array;
    // The value, the index and the array are popped in that order from the top.
    ok = pop(ELEMENTS[opcode - IASTORE]) && pop(VerificationType::INTEGER) && popArray(&array);
  } else if (opcode == POP || opcode == POP2) {
    int slots = opcode == POP ? 1 : 2;
    if (myStackSize < slots) {
      ok = fail("operand stack underflow");
    } else if (myStack[myStackSize - slots].myTag == HALF) {
      ok = fail("pop of half a Long or Double");
    } else {
      myStackSize -= slots;
    }
  } else if (opcode <= DUP_X2) {
    // dup, dup_x1 and dup_x2 copy one slot under 0, 1 or 2 slots. The dup2 forms copy two slots, a
    // Long or Double filling both.
    ok = duplicate(1, opcode - DUP);
  } else if (opcode <= DUP2_X2) {
    ok = duplicate(2, opcode - DUP2);
  } else if (opcode == SWAP) {
    if (myStackSize < 2 || myStack[myStackSize - 1].myTag == HALF || myStack[myStackSize - 2].myTag == HALF) {
      ok = fail("swap of a Long or Double");
    } else {
      VerificationType top = myStack[myStackSize - 1];
      myStack[myStackSize - 1] = myStack[myStackSize - 2];
      myStack[myStackSize - 2] = top;
    }
  } else if (opcode <= DREM) {
    // The 20 opcodes from iadd to drem cycle through int, long, float and double, so (opcode -
    // iadd) % 4 picks the type.
    int type = TYPED[(opcode - IADD) % 4];
    ok = pop(type) && pop(type) && pushSimple(type);
  } else if (opcode <= DNEG) {
    int type = TYPED[opcode - INEG];
    ok = pop(type) && pushSimple(type);
  } else if (opcode <= LUSHR) {
    // Shifts alternate between int and long; the shift count on top is always an Int.
    int type = (opcode - ISHL) % 2 == 0 ? VerificationType::INTEGER : VerificationType::LONG;
    ok = pop(VerificationType::INTEGER) && pop(type) && pushSimple(type);
  } else if (opcode <= LXOR) {
    int type = (opcode - IAND) % 2 == 0 ? VerificationType::INTEGER : VerificationType::LONG;
    ok = pop(type) && pop(type) && pushSimple(type);
  } else if (opcode == IINC) {
    CVP_NEED(3);
    // iinc leaves an Int an Int, so the state is unchanged once the local checks out.
    ok = at[1] < myMaxLocals && myLocals[at[1]].myTag == VerificationType::INTEGER ? true
                                                                                 : fail("iinc of a local that holds no int");
  } else if (opcode < I2S - 2) {
    const int* conversion = CONVERSIONS[opcode - I2L];
    ok = pop(conversion[0]) && pushSimple(conversion[1]);
  } else if (opcode <= I2S) {
    ok = pop(VerificationType::INTEGER) && pushSimple(VerificationType::INTEGER);
  } else if (opcode <= DCMPG) {
    // lcmp comes first, then fcmpl/fcmpg (149, 150), then dcmpl/dcmpg.
    int type = opcode == LCMP ? VerificationType::LONG : opcode <= DCMPG - 2 ? VerificationType::FLOAT
                                                                                : VerificationType::DOUBLE;
    ok = pop(type) && pop(type) && pushSimple(VerificationType::INTEGER);
  } else if (opcode <= IFLE) {
    CVP_NEED(3);
    ok = pop(VerificationType::INTEGER);
  } else if (opcode <= IF_ACMPNE) {
    CVP_NEED(3);
    // The if_icmp forms compare two ints; if_acmpeq and if_acmpne compare two references.
    int type = opcode < IF_ACMPNE - 1 ? VerificationType::INTEGER : VerificationType::OBJECT;
    ok = pop(type) && pop(type);
  } else if (opcode == GOTO) {
    CVP_NEED(3);
    myFallsThrough = false;
  } else if (opcode == JSR || opcode == RET || opcode == JSR_W) {
    // Subroutines were dropped from classes that carry frames.
    return fail("jsr or ret in code verified by frames");
  } else if (opcode == TABLESWITCH || opcode == LOOKUPSWITCH) {
    int operands = 1 + (3 - pc % 4);  // padding to the next multiple of 4
    // After the padding, the fixed part is 12 bytes for tableswitch (default, low, high) and 8 for
    // lookupswitch (default, pair count).
    CVP_NEED(operands + 12 - (opcode == LOOKUPSWITCH ? 4 : 0));
    long long total;
    if (opcode == TABLESWITCH) {
      long long low = readS4(at + operands + 4);
      long long high = readS4(at + operands + 8);
      if (low > high) {
        return fail("tableswitch with low above high");
      }
      // E.g. at pc 5 with low 0 and high 2: 3 + 12 + 12 = 27 bytes.
      total = operands + 12 + 4 * (high - low + 1);
    } else {
      long long pairs = readS4(at + operands + 4);
      if (pairs < 0) {
        return fail("lookupswitch with a negative count");
      }
      total = operands + 8 + 8 * pairs;
    }
    if (total > available) {
      return fail("code ends inside an instruction");
    }
    length = (int)total;
    ok = pop(VerificationType::INTEGER);
    myFallsThrough = false;
  } else if (opcode <= RETURN) {
    // ireturn..areturn pop TYPED[opcode - ireturn]; return pops nothing.
    if (opcode < RETURN) {
      ok = pop(TYPED[opcode - IRETURN]);
    }
    myFallsThrough = false;
  } else if (opcode <= PUTFIELD) {
    CVP_NEED(3);
    ok = accessField(opcode, readU2(at + 1));
  } else if (opcode <= INVOKEDYNAMIC) {
    // invokeinterface and invokedynamic carry two more operand bytes.
    CVP_NEED(opcode >= INVOKEINTERFACE ? 5 : 3);
    ok = invoke(opcode, readU2(at + 1));
  } else if (opcode == NEW) {
    CVP_NEED(3);
    VerificationType type;
    // The uninitialized type records pc, which initialize later reads back to find the class named
    // by this new.
    ok = classAt(readU2(at + 1), &type) && push(VerificationType::uninitialized(pc));
  } else if (opcode == NEWARRAY) {
    CVP_NEED(2);
    int kind = at[1];
    // atype 4..11 are boolean, char, float, double, byte, short, int and long, in PRIMITIVE_ARRAYS
    // order; 10 gives "[I".
    ok = kind >= 4 && kind <= 11 ? pop(VerificationType::INTEGER) && push(named(PRIMITIVE_ARRAYS[kind - 4]))
                                 : fail("newarray of an unknown element type");
  } else if (opcode == ANEWARRAY) {
    CVP_NEED(3);
    VerificationType element;
    ok = classAt(readU2(at + 1), &element) && pop(VerificationType::INTEGER) && push(arrayOf(element));
  } else if (opcode == ARRAYLENGTH) {
    VerificationType array;
    ok = popArray(&array) && pushSimple(VerificationType::INTEGER);
  } else if (opcode == ATHROW) {
    ok = popReference(nullptr);
    myFallsThrough = false;
  } else if (opcode == CHECKCAST || opcode == INSTANCEOF) {
    CVP_NEED(3);
    VerificationType type;
    // checkcast pushes the named type; instanceof pushes an Int.
    ok = classAt(readU2(at + 1), &type) && popReference(nullptr) &&
         (opcode == CHECKCAST ? push(type) : pushSimple(VerificationType::INTEGER));
  } else if (opcode == MONITORENTER || opcode == MONITOREXIT) {
    ok = popReference(nullptr);
  } else if (opcode == WIDE) {
    CVP_NEED(2);
    int inner = at[1];
    if (inner == IINC) {
      // The nested CVP_NEED raises length to 6; the other wide forms take 4.
      CVP_NEED(6);
      int index = readU2(at + 2);
      ok = index < myMaxLocals && myLocals[index].myTag == VerificationType::INTEGER
               ? true
               : fail("iinc of a local that holds no int");
    } else if (inner >= ILOAD && inner <= ALOAD) {
      CVP_NEED(4);
      ok = load(readU2(at + 2), TYPED[inner - ILOAD]);
    } else if (inner >= ISTORE && inner <= ASTORE) {
      CVP_NEED(4);
      ok = store(readU2(at + 2), TYPED[inner - ISTORE]);
    } else {
      return fail("wide before an instruction it cannot widen");
    }
  } else if (opcode == MULTIANEWARRAY) {
    CVP_NEED(4);
    VerificationType type;
    int dimensions = at[3];
    ok = classAt(readU2(at + 1), &type);
    int arrayDimensions = 0;
    while (ok && arrayDimensions < type.myNameLength && type.myName[arrayDimensions] == '[') {
      arrayDimensions++;
    }
    // dimensions must be between 1 and the number of leading '[' in the class name, so "[[I"
    // allows 1 or 2.
    if (ok && (dimensions < 1 || dimensions > arrayDimensions)) {
      ok = fail("multianewarray with more dimensions than its type");
    }
    for (int i = 0; ok && i < dimensions; i++) {
      ok = pop(VerificationType::INTEGER);
    }
    // The result is the named array type itself, whatever the dimension count.
    ok = ok && push(type);
  } else if (opcode == IFNULL || opcode == IFNONNULL) {
    CVP_NEED(3);
    ok = popReference(nullptr);
  } else if (opcode == GOTO_W) {
    CVP_NEED(5);
    myFallsThrough = false;
  } else {
    return fail("undefined opcode");
  }
#undef CVP_NEED
  if (!ok) {
    return false;
  }
  // myPosition moves only on success, so a failure is reported at the instruction that failed.
  myPosition = pc + length;
  return true;
}
