#ifndef CVP_CLASSFILE_STACKMAPFRAMES_H
#define CVP_CLASSFILE_STACKMAPFRAMES_H

// Decoder and encoder of StackMapTable attributes (the verifier's frames).
//
// A method that the instrumentation does not edit keeps its table byte for
// byte. A pass that edits a method decodes the table into full frames (each
// frame with its absolute code offset, all locals and the whole operand
// stack), moves and adds frames, and encodes them back; the encoder picks
// the compact forms javac picks (same, same_locals_1_stack_item, chop,
// append, then full), so an unchanged list encodes to the original bytes.
//
// Locals are listed as the format lists them: a Long or Double is one entry
// (it covers two local slots, the second one implicit).
//
// Object types carry their class name (an internal name, or an array
// descriptor) borrowed from the constant pool or from the method descriptor,
// so decoded frames are valid as long as their ClassFile lives;
// they compare by name, so a type taken from the descriptor for the initial
// frame equals the same type named by a Class entry.

#include <vector>

#include "classfile/ClassFile.h"

struct VerificationType {
  static const int TOP = 0;
  static const int INTEGER = 1;
  static const int FLOAT = 2;
  static const int DOUBLE = 3;
  static const int LONG = 4;
  static const int NULL_TYPE = 5;
  static const int UNINITIALIZED_THIS = 6;
  static const int OBJECT = 7;
  static const int UNINITIALIZED = 8;

  VerificationType() : myTag(TOP), myValue(0), myName(nullptr), myNameLength(0) {}
  static VerificationType simple(int tag);
  // An Object type named by a Class entry (classIndex > 0) or only by its
  // name (classIndex 0: the encoder finds or adds a Class entry).
  static VerificationType object(int classIndex, const char* name, int nameLength);
  // The type of a new object before its constructor ran: the code offset
  // of the 'new' instruction.
  static VerificationType uninitialized(int newOffset);

  bool operator==(const VerificationType& other) const;
  bool operator!=(const VerificationType& other) const { return !(*this == other); }

  int myTag;
  int myValue;         // OBJECT: Class entry index (0 when only named); UNINITIALIZED: offset of the 'new'
  const char* myName;  // OBJECT only; not zero-terminated
  int myNameLength;
};

struct StackMapFrame {
  int myOffset;  // absolute code offset
  std::vector<VerificationType> myLocals;
  std::vector<VerificationType> myStack;

  bool operator==(const StackMapFrame& other) const {
    return myOffset == other.myOffset && myLocals == other.myLocals && myStack == other.myStack;
  }
};

class StackMapFrames {
 public:
  // The implicit frame at offset 0: 'this' (uninitialized in a
  // constructor other than Object's) and the parameters.
  static void initialFrame(const ClassFile& classFile, const MethodInfo& method, StackMapFrame& op_frame);

  // Decodes a StackMapTable body into full frames. False (with the reason
  // in op_error when given) for a malformed body: a reserved frame type, a
  // bad verification tag, an Object index that names no Class entry, a
  // chop of more locals than there are, data ending early or left over.
  static bool decode(const ClassFile& classFile, const MethodInfo& method, const unsigned char* body, int length,
                     std::vector<StackMapFrame>& op_frames, KString* op_error);

  // Encodes full frames into a StackMapTable body (appended to op_body).
  // Object types given only by name get a Class entry (found or added).
  // False when the offsets do not increase strictly.
  static bool encode(ClassFile& classFile, const MethodInfo& method, const std::vector<StackMapFrame>& frames,
                     KVector<unsigned char>& op_body);

  // The frames of a method's StackMapTable (none when it has no Code or no
  // table); false for a malformed table, as decode.
  static bool decodeMethod(const ClassFile& classFile, const MethodInfo& method, std::vector<StackMapFrame>& op_frames,
                           KString* op_error);
  // Encodes the frames and installs them as the method's StackMapTable (an
  // empty list removes the table). False, leaving the method as it was, when
  // the method has no Code attribute or the frames cannot be encoded.
  static bool installFrames(ClassFile& classFile, MethodInfo& method, const std::vector<StackMapFrame>& frames);

  // ---- Editing a decoded list, for passes that insert code ----

  // Moves every frame offset and every Uninitialized offset (locals and
  // stack) through a position map: map[i] is the new offset of old offset i,
  // for i from 0 to oldLength - 1. False, with the list unchanged, when an
  // offset lies outside the old code.
  static bool remapFrames(std::vector<StackMapFrame>& frames, const int* map, int oldLength);
  // For code prepended to the method (n bytes): every frame moves by n,
  // including one at offset 0, which belongs to the old first instruction.
  static void shiftFrames(std::vector<StackMapFrame>& frames, int n);

  // Gives every frame a local of the given type at slot (a local-variable
  // index, which counts a Long or Double as two). Top entries fill the
  // locals up to slot. False, with the list unchanged, when a frame holds
  // something other than Top at slot (or at slot + 1 for a Long or Double),
  // or slot falls inside a Long or Double.
  static bool addLocal(std::vector<StackMapFrame>& frames, int slot, const VerificationType& type);

  // Inserts frame keeping the offsets increasing; a frame already at its
  // offset is replaced.
  static void insertFrame(std::vector<StackMapFrame>& frames, const StackMapFrame& frame);

  // Makes code bytes [start, end) that no path reaches verifiable the way
  // compilers do: nops ending in athrow, and a frame at start with no locals
  // and a java/lang/Throwable on the stack (so the athrow verifies). The
  // verifier still checks unreachable code, and after the athrow it expects
  // a frame at end, which the caller provides (the instruction after a goto
  // has one already). False, changing nothing, for an empty range or one
  // outside the code.
  static bool fillDeadCode(unsigned char* code, int codeLength, int start, int end,
                           std::vector<StackMapFrame>& frames);
  // fillDeadCode on a method's installed code, which also cuts the range out
  // of every exception-table row (a handler's frame would not accept the
  // dead code's empty locals) and makes room for the one stack entry.
  static bool makeDeadCodeVerifiable(CodeAttribute& code, int start, int end, std::vector<StackMapFrame>& frames);
};

#endif
