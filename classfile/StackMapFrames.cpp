/*
 * Turns a method's StackMapTable body into full frames and back, and edits decoded frame lists for
 * passes that move, prepend or insert code. decode starts from initialFrame, the implicit frame
 * built from the method descriptor, and applies each compact frame to the previous full one.
 * encode walks the same chain and picks the shortest form that expresses each frame against its
 * predecessor. Object types are resolved to Class entries only when encoding, through
 * findClassIndex, which may add constant-pool entries, so encoding needs a mutable ClassFile.
 * remapFrames and addLocal check every frame before changing any, so a refusal leaves the list as
 * it was.
 */
#include "classfile/StackMapFrames.h"

#include <cstring>

// StackMapTable body: u2 number_of_entries, then the frames. Each frame
// starts with a u1 frame type; its offset_delta is the distance to the
// previous frame's offset minus 1 (for the first frame: its offset).
//   0-63     same_frame                       delta = type
//   64-127   same_locals_1_stack_item_frame   delta = type - 64, one type
//   128-246  reserved
//   247      same_locals_1_stack_item_extended u2 delta, one type
//   248-250  chop_frame                       u2 delta; 251 - type locals dropped
//   251      same_frame_extended              u2 delta
//   252-254  append_frame                     u2 delta; type - 251 locals added
//   255      full_frame                       u2 delta, u2 n, n locals, u2 m, m stack items
// A verification type is a u1 tag; Object (7) adds a u2 Class entry index,
// Uninitialized (8) the u2 offset of its 'new' instruction.
namespace {

const int SAME_LIMIT = 64;
const int SAME_LOCALS_1_STACK_ITEM = 64;
const int RESERVED_FIRST = 128;
const int SAME_LOCALS_1_STACK_ITEM_EXTENDED = 247;
// CHOP_BASE, SAME_EXTENDED and APPEND_BASE share the value 251; decode and encode tell the three
// forms apart by whether a type is below, equal to or above it.
const int CHOP_BASE = 251;  // chop k: 251 - k, k = 1..3
const int SAME_EXTENDED = 251;
const int APPEND_BASE = 251;  // append k: 251 + k, k = 1..3
const int FULL = 255;

// Reads one verification type. On a bad tag, or an Object index whose entry is not a Class with a
// Utf8 name, it marks the input failed and returns false. The Object name points into the pool's
// Utf8 bytes and is not copied.
bool readType(DataInput& in, const ConstantPool& pool, VerificationType& op_type) {
  int tag = in.readUnsignedByte();
  if (in.failed()) {
    return false;
  }
  if (tag == VerificationType::OBJECT) {
    int index = in.readUnsignedShort();
    const ConstantClassInfo* type = ConstantClassInfo::at(pool, index);
    const ConstantUtf8Info* name = type != nullptr ? ConstantUtf8Info::at(pool, type->getNameIndex()) : nullptr;
    if (name == nullptr) {
      in.fail("frame Object type does not name a Class entry", index);
      return false;
    }
    op_type = VerificationType::object(index, (const char*)name->getBytes(), name->getByteLength());
  } else if (tag == VerificationType::UNINITIALIZED) {
    op_type = VerificationType::uninitialized(in.readUnsignedShort());
  } else if (tag < VerificationType::OBJECT) {
    op_type = VerificationType::simple(tag);
  } else {
    in.fail("unknown verification type tag", tag);
    return false;
  }
  // The u2 reads above are not checked one by one, so a body cut short is caught here.
  return !in.failed();
}

// Stops at the first failure; the types read before it stay appended to op_types.
bool readTypes(DataInput& in, const ConstantPool& pool, int count, std::vector<VerificationType>& op_types) {
  for (int i = 0; i < count; i++) {
    VerificationType type;
    if (!readType(in, pool, type)) {
      return false;
    }
    op_types.push_back(type);
  }
  return true;
}

// A decoded type already holds its index. A type known only by name is matched against the
// existing Class entries by name, and a Class entry (with its Utf8) is added only when none
// matches. The scan starts at 1 because pool index 0 holds no entry.
int findClassIndex(ClassFile& classFile, const VerificationType& type) {
  if (type.myValue > 0) {
    return type.myValue;
  }
  const ConstantPool& pool = classFile.getConstantPool();
  for (int i = 1; i < pool.size(); i++) {
    const ConstantClassInfo* entry = ConstantClassInfo::at(pool, i);
    const ConstantUtf8Info* name = entry != nullptr ? ConstantUtf8Info::at(pool, entry->getNameIndex()) : nullptr;
    if (name != nullptr && name->equals(type.myName, type.myNameLength)) {
      return i;
    }
  }
  return classFile.findOrCreateConstantClass(classFile.findOrCreateUtf8(KString(type.myName, 0, type.myNameLength)));
}

// Mirrors readType: the tag, then the u2 that only Object and Uninitialized carry.
void writeType(DataOutput& out, ClassFile& classFile, const VerificationType& type) {
  out.writeUnsignedByte(type.myTag);
  if (type.myTag == VerificationType::OBJECT) {
    out.writeUnsignedShort(findClassIndex(classFile, type));
  } else if (type.myTag == VerificationType::UNINITIALIZED) {
    out.writeUnsignedShort(type.myValue);
  }
}

// True when the first prefixLength entries of longer equal shorter.
bool isPrefix(const std::vector<VerificationType>& shorter, const std::vector<VerificationType>& longer) {
  if (shorter.size() > longer.size()) {
    return false;
  }
  for (size_t i = 0; i < shorter.size(); i++) {
    if (shorter[i] != longer[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

VerificationType VerificationType::simple(int tag) {
  VerificationType type;
  type.myTag = tag;
  return type;
}

VerificationType VerificationType::object(int classIndex, const char* name, int nameLength) {
  VerificationType type;
  type.myTag = OBJECT;
  type.myValue = classIndex;
  type.myName = name;
  type.myNameLength = nameLength;
  return type;
}

VerificationType VerificationType::uninitialized(int newOffset) {
  VerificationType type;
  type.myTag = UNINITIALIZED;
  type.myValue = newOffset;
  return type;
}

// Object types compare by name alone, so a named-only type (index 0) equals a decoded type for the
// same class. Uninitialized types also compare their 'new' offset, and every other tag compares by
// tag alone.
bool VerificationType::operator==(const VerificationType& other) const {
  if (myTag != other.myTag) {
    return false;
  }
  if (myTag == OBJECT) {
    return myNameLength == other.myNameLength && memcmp(myName, other.myName, (size_t)myNameLength) == 0;
  }
  return myTag != UNINITIALIZED || myValue == other.myValue;
}

void StackMapFrames::initialFrame(const ClassFile& classFile, const MethodInfo& method, StackMapFrame& op_frame) {
  op_frame.myOffset = 0;
  op_frame.myLocals.clear();
  op_frame.myStack.clear();
  // A static method has no 'this', so its first parameter takes the first entry.
  if (!method.isStatic()) {
    const KString& name = method.getName();
    const KString& self = classFile.getSignature();
    // In a constructor, 'this' stays uninitialized until the super or this constructor call.
    // Object's constructor makes no such call, so its 'this' starts initialized.
    if (name == "<init>" && !(self == "java/lang/Object")) {
      op_frame.myLocals.push_back(VerificationType::simple(VerificationType::UNINITIALIZED_THIS));
    } else {
      op_frame.myLocals.push_back(VerificationType::object(classFile.getThisClass(), self.c_str(), self.length()));
    }
  }
  const KString& descriptor = method.getDescriptor();
  const char* text = descriptor.c_str();
  int length = descriptor.length();
  // The walk starts at 1 to skip '('. For "(I[JLjava/lang/String;)V": 'I' gives Integer; at "[J" i
  // skips the '[' and stops on 'J', giving an array named "[J"; at 'L' i runs to ';', giving
  // "java/lang/String". The final i++ moves past the last character of each parameter.
  for (int i = 1; i < length && text[i] != ')';) {
    int start = i;
    while (i < length && text[i] == '[') {
      i++;
    }
    if (i < length && text[i] == 'L') {
      while (i < length && text[i] != ';') {
        i++;
      }
    }
    if (i >= length) {
      break;  // a descriptor cut short: no further parameter
    }
    char kind = text[start];
    if (kind == '[') {
      // An array keeps its whole descriptor as its name, since a Class entry names an array type
      // that way; the length counts from '[' through the element's last character.
      op_frame.myLocals.push_back(VerificationType::object(0, text + start, i + 1 - start));
    } else if (kind == 'L') {
      // A class type drops the leading L and trailing ;, leaving the internal name.
      op_frame.myLocals.push_back(VerificationType::object(0, text + start + 1, i - start - 1));
    } else if (kind == 'J') {
      op_frame.myLocals.push_back(VerificationType::simple(VerificationType::LONG));
    } else if (kind == 'D') {
      op_frame.myLocals.push_back(VerificationType::simple(VerificationType::DOUBLE));
    } else if (kind == 'F') {
      op_frame.myLocals.push_back(VerificationType::simple(VerificationType::FLOAT));
    } else {
      // B, C, I, S and Z all verify as Integer.
      op_frame.myLocals.push_back(VerificationType::simple(VerificationType::INTEGER));
    }
    i++;
  }
}

bool StackMapFrames::decode(const ClassFile& classFile, const MethodInfo& method, const unsigned char* body, int length,
                            std::vector<StackMapFrame>& op_frames, KString* op_error) {
  const ConstantPool& pool = classFile.getConstantPool();
  DataInput in(body, length);
  StackMapFrame previous;
  initialFrame(classFile, method, previous);
  int count = in.readUnsignedShort();
  for (int n = 0; n < count && !in.failed(); n++) {
    int type = in.readUnsignedByte();
    StackMapFrame frame;
    // Each compact frame is relative to the previous full frame: locals start as a copy of its
    // locals, and the stack starts empty.
    frame.myLocals = previous.myLocals;
    int delta;
    if (type < SAME_LIMIT) {
      delta = type;
    } else if (type < RESERVED_FIRST) {
      delta = type - SAME_LOCALS_1_STACK_ITEM;
      readTypes(in, pool, 1, frame.myStack);
    } else if (type < SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
      in.fail("reserved stack-map frame type", type);
      break;
    } else if (type == SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
      delta = in.readUnsignedShort();
      readTypes(in, pool, 1, frame.myStack);
    } else if (type < SAME_EXTENDED) {
      delta = in.readUnsignedShort();
      // Type 248 drops 3 entries and 250 drops 1. Chop counts list entries, so a Long or Double
      // counts once.
      size_t chop = (size_t)(CHOP_BASE - type);
      if (chop > frame.myLocals.size()) {
        in.fail("chop frame drops more locals than there are");
        break;
      }
      frame.myLocals.resize(frame.myLocals.size() - chop);
    } else if (type == SAME_EXTENDED) {
      delta = in.readUnsignedShort();
    } else if (type < FULL) {
      delta = in.readUnsignedShort();
      // Type 252 appends 1 local and 254 appends 3.
      readTypes(in, pool, type - APPEND_BASE, frame.myLocals);
    } else {
      delta = in.readUnsignedShort();
      // A full frame lists every local and stack item, so the copied locals are discarded.
      frame.myLocals.clear();
      readTypes(in, pool, in.readUnsignedShort(), frame.myLocals);
      readTypes(in, pool, in.readUnsignedShort(), frame.myStack);
    }
    // Reads set the failure flag instead of returning, so one check after the frame covers every
    // branch. Frames pushed before a failure stay in op_frames.
    if (in.failed()) {
      break;
    }
    // Deltas 3 and 4 give offsets 3 and 3 + 4 + 1 = 8. The +1 lets two frames never share an
    // offset.
    frame.myOffset = n == 0 ? delta : previous.myOffset + delta + 1;
    op_frames.push_back(frame);
    previous = op_frames.back();
  }
  // A count that ends before the body does counts as malformed.
  if (!in.failed() && in.remaining() != 0) {
    in.fail("bytes left after the last frame");
  }
  if (in.failed()) {
    if (op_error != nullptr) {
      *op_error = in.describeFailure();
    }
    return false;
  }
  return true;
}

bool StackMapFrames::encode(ClassFile& classFile, const MethodInfo& method, const std::vector<StackMapFrame>& frames,
                            KVector<unsigned char>& op_body) {
  StackMapFrame initial;
  initialFrame(classFile, method, initial);
  const StackMapFrame* previous = &initial;
  DataOutput out(op_body);
  out.writeUnsignedShort((int)frames.size());
  for (size_t n = 0; n < frames.size(); n++) {
    const StackMapFrame& frame = frames[n];
    // Offsets 5 and 12 give deltas 5 and 12 - 5 - 1 = 6.
    int delta = n == 0 ? frame.myOffset : frame.myOffset - previous->myOffset - 1;
    // Offsets that repeat or go backwards give a negative delta. The bytes already appended to
    // op_body stay, which is why installFrames encodes into a buffer of its own.
    if (delta < 0 || delta > 65535 || frames.size() > 65535) {
      return false;
    }
    const std::vector<VerificationType>& locals = frame.myLocals;
    const std::vector<VerificationType>& before = previous->myLocals;
    bool sameLocals = locals == before;
    // The forms are tried from the shortest up: same, same_locals_1_stack_item, append, chop, and
    // full as the fallback. This is the order that makes an unchanged list encode to the bytes it
    // was decoded from.
    if (sameLocals && frame.myStack.empty()) {
      if (delta < SAME_LIMIT) {
        out.writeUnsignedByte(delta);
      } else {
        out.writeUnsignedByte(SAME_EXTENDED);
        out.writeUnsignedShort(delta);
      }
    } else if (sameLocals && frame.myStack.size() == 1) {
      if (delta < SAME_LIMIT) {
        out.writeUnsignedByte(SAME_LOCALS_1_STACK_ITEM + delta);
      } else {
        out.writeUnsignedByte(SAME_LOCALS_1_STACK_ITEM_EXTENDED);
        out.writeUnsignedShort(delta);
      }
      writeType(out, classFile, frame.myStack[0]);
    } else if (frame.myStack.empty() && locals.size() > before.size() && locals.size() - before.size() <= 3 &&
               isPrefix(before, locals)) {
      // Going from 2 entries to 4, where the first 2 are unchanged, writes type 253 and the 2 new
      // types.
      out.writeUnsignedByte(APPEND_BASE + (int)(locals.size() - before.size()));
      out.writeUnsignedShort(delta);
      for (size_t i = before.size(); i < locals.size(); i++) {
        writeType(out, classFile, locals[i]);
      }
    } else if (frame.myStack.empty() && locals.size() < before.size() && before.size() - locals.size() <= 3 &&
               isPrefix(locals, before)) {
      // Going from 5 entries to 3, where the 3 are the first 3 of the old ones, writes type 249.
      out.writeUnsignedByte(CHOP_BASE - (int)(before.size() - locals.size()));
      out.writeUnsignedShort(delta);
    } else {
      out.writeUnsignedByte(FULL);
      out.writeUnsignedShort(delta);
      out.writeUnsignedShort((int)locals.size());
      for (const VerificationType& type : locals) {
        writeType(out, classFile, type);
      }
      out.writeUnsignedShort((int)frame.myStack.size());
      for (const VerificationType& type : frame.myStack) {
        writeType(out, classFile, type);
      }
    }
    // previous points into frames, which is not changed during the loop.
    previous = &frame;
  }
  return true;
}

bool StackMapFrames::decodeMethod(const ClassFile& classFile, const MethodInfo& method,
                                  std::vector<StackMapFrame>& op_frames, KString* op_error) {
  const CodeAttribute* code = method.getCodeAttribute();
  const StackMapTableAttribute* table = code != nullptr ? code->getStackMapTable() : nullptr;
  if (table == nullptr) {
    // A method without Code or without a table has no frames, which is not an error; op_frames is
    // left untouched.
    return true;
  }
  return decode(classFile, method, table->getBytes(), table->getAttributeLength(), op_frames, op_error);
}

bool StackMapFrames::installFrames(ClassFile& classFile, MethodInfo& method, const std::vector<StackMapFrame>& frames) {
  CodeAttribute* code = method.getCodeAttribute();
  if (code == nullptr) {
    return false;
  }
  if (frames.empty()) {
    // With no frames left, the method keeps no table at all rather than an empty one.
    code->removeStackMapTable();
    return true;
  }
  KVector<unsigned char> body(256);
  if (!encode(classFile, method, frames, body)) {
    return false;
  }
  code->setStackMapTable(body.data(), body.size());
  return true;
}

namespace {

bool isTwoSlotType(const VerificationType& type) {
  return type.myTag == VerificationType::LONG || type.myTag == VerificationType::DOUBLE;
}

// Whether every Uninitialized offset of the types lies in the old code.
bool uninitializedInside(const std::vector<VerificationType>& types, int oldLength) {
  for (const VerificationType& type : types) {
    if (type.myTag == VerificationType::UNINITIALIZED && (type.myValue < 0 || type.myValue >= oldLength)) {
      return false;
    }
  }
  return true;
}

// Only called after uninitializedInside passed for the same types, so every index into map is
// below oldLength.
void remapUninitialized(std::vector<VerificationType>& types, const int* map) {
  for (VerificationType& type : types) {
    if (type.myTag == VerificationType::UNINITIALIZED) {
      type.myValue = map[type.myValue];
    }
  }
}

void shiftUninitialized(std::vector<VerificationType>& types, int n) {
  for (VerificationType& type : types) {
    if (type.myTag == VerificationType::UNINITIALIZED) {
      type.myValue += n;
    }
  }
}

// The list index of the entry that starts at local slot, or -1 when slot
// falls inside a Long or Double. Past the listed locals: the list size, and
// op_missing gets the number of Top entries needed to reach slot.
int entryAtSlot(const std::vector<VerificationType>& locals, int slot, int* op_missing) {
  // For locals [Integer, Long, Float] (slots 0, 1-2, 3): slot 3 gives index 2; slot 2 gives -1,
  // because after the Long 'at' is 3, which is past 2; slot 5 gives index 3 with *op_missing = 5 -
  // 4 = 1.
  int at = 0;
  for (size_t i = 0; i < locals.size(); i++) {
    if (at == slot) {
      *op_missing = 0;
      return (int)i;
    }
    at += isTwoSlotType(locals[i]) ? 2 : 1;
    if (at > slot) {
      return -1;
    }
  }
  *op_missing = slot - at;
  return (int)locals.size();
}

}  // namespace

bool StackMapFrames::remapFrames(std::vector<StackMapFrame>& frames, const int* map, int oldLength) {
  // Every frame is checked first, so the second pass can index map without checks and a refusal
  // changes nothing.
  for (const StackMapFrame& frame : frames) {
    if (frame.myOffset < 0 || frame.myOffset >= oldLength || !uninitializedInside(frame.myLocals, oldLength) ||
        !uninitializedInside(frame.myStack, oldLength)) {
      return false;
    }
  }
  for (StackMapFrame& frame : frames) {
    frame.myOffset = map[frame.myOffset];
    remapUninitialized(frame.myLocals, map);
    remapUninitialized(frame.myStack, map);
  }
  return true;
}

void StackMapFrames::shiftFrames(std::vector<StackMapFrame>& frames, int n) {
  for (StackMapFrame& frame : frames) {
    frame.myOffset += n;
    shiftUninitialized(frame.myLocals, n);
    shiftUninitialized(frame.myStack, n);
  }
}

bool StackMapFrames::addLocal(std::vector<StackMapFrame>& frames, int slot, const VerificationType& type) {
  if (slot < 0) {
    return false;
  }
  // Checked on every frame first, so a refusal leaves the list unchanged.
  for (const StackMapFrame& frame : frames) {
    int missing = 0;
    int index = entryAtSlot(frame.myLocals, slot, &missing);
    if (index < 0) {
      return false;
    }
    int size = (int)frame.myLocals.size();
    if (index < size && frame.myLocals[(size_t)index].myTag != VerificationType::TOP) {
      return false;
    }
    // A Long or Double also needs the entry after slot to be Top when that entry is listed.
    if (isTwoSlotType(type) && index + 1 < size && frame.myLocals[(size_t)index + 1].myTag != VerificationType::TOP) {
      return false;
    }
  }
  for (StackMapFrame& frame : frames) {
    std::vector<VerificationType>& locals = frame.myLocals;
    int missing = 0;
    int index = entryAtSlot(locals, slot, &missing);
    // A slot at or past the end of the listed locals: with 2 one-slot entries and slot 4, two Top
    // entries are added before the type.
    if (index == (int)locals.size()) {
      locals.insert(locals.end(), (size_t)missing, VerificationType());
      locals.push_back(type);
      continue;
    }
    locals[(size_t)index] = type;
    // A Long or Double takes the Top entry of the slot after it, if listed.
    if (isTwoSlotType(type) && (size_t)index + 1 < locals.size()) {
      // The first pass ensured this next entry is Top, so dropping it keeps every later local at
      // its slot.
      locals.erase(locals.begin() + index + 1);
    }
  }
  return true;
}

void StackMapFrames::insertFrame(std::vector<StackMapFrame>& frames, const StackMapFrame& frame) {
  // Binary search for the first frame whose offset is not below the new one. The list must already
  // be sorted by offset.
  size_t low = 0;
  size_t high = frames.size();
  while (low < high) {
    size_t middle = (low + high) / 2;
    if (frames[middle].myOffset < frame.myOffset) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < frames.size() && frames[low].myOffset == frame.myOffset) {
    frames[low] = frame;
  } else {
    frames.insert(frames.begin() + (long)low, frame);
  }
}

bool StackMapFrames::fillDeadCode(unsigned char* code, int codeLength, int start, int end,
                                  std::vector<StackMapFrame>& frames) {
  static const unsigned char NOP = 0x00;
  static const unsigned char ATHROW = 0xBF;
  // The name is borrowed by the dead frame, so it lives in static storage to outlive every frame
  // list; sizeof - 1 leaves out the terminator.
  static const char THROWABLE[] = "java/lang/Throwable";
  if (code == nullptr || start < 0 || end <= start || end > codeLength) {
    return false;
  }
  // For start 10 and end 14, bytes 10 to 12 become nop and byte 13 becomes athrow.
  memset(code + start, NOP, (size_t)(end - start - 1));
  code[end - 1] = ATHROW;
  // Frames inside the range described code that is gone.
  StackMapFrame dead;
  dead.myOffset = start;
  dead.myStack.push_back(VerificationType::object(0, THROWABLE, (int)sizeof(THROWABLE) - 1));
  // first..last spans the frames with offsets in [start, end). Erasing them and inserting at the
  // returned position keeps the offsets increasing.
  std::vector<StackMapFrame>::iterator first = frames.begin();
  while (first != frames.end() && first->myOffset < start) {
    ++first;
  }
  std::vector<StackMapFrame>::iterator last = first;
  while (last != frames.end() && last->myOffset < end) {
    ++last;
  }
  first = frames.erase(first, last);
  frames.insert(first, dead);
  return true;
}

bool StackMapFrames::makeDeadCodeVerifiable(CodeAttribute& code, int start, int end,
                                            std::vector<StackMapFrame>& frames) {
  int length = code.getCodeLength();
  // The range is checked here, so the call to fillDeadCode below cannot refuse and its result is
  // not needed.
  if (start < 0 || end <= start || end > length) {
    return false;
  }
  // The edit works on a copy that is then installed whole, with the length unchanged.
  std::vector<unsigned char> copy(code.getCode(), code.getCode() + length);
  fillDeadCode(copy.data(), length, start, end, frames);
  code.setCode(copy.data(), length);
  code.removeExceptionRange(start, end);
  // The dead frame holds one Throwable on its stack, so the method needs room for at least one
  // stack entry.
  code.ensureStackCapacity(1);
  return true;
}
