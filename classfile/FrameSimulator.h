#ifndef CVP_CLASSFILE_FRAMESIMULATOR_H
#define CVP_CLASSFILE_FRAMESIMULATOR_H

// The verifier's frame (local variables and operand stack as verification
// types) in front of any instruction of a method, for passes that insert
// code and must give the verifier a frame where the inserted code creates a
// branch target.
//
// It follows the code the way the type-checking verifier does, from the
// method's StackMapTable, its descriptor and the constant pool alone: no
// class is loaded and no two types are ever merged, because a method that
// verifies has a table frame at every place where paths join (every branch
// target, every handler, every instruction after goto, return, athrow or a
// switch), and that frame replaces whatever the walk brought there. So the
// walk is a straight line from the nearest table frame (or the implicit
// frame at offset 0) to the offset asked for.
//
// Queries in increasing offset order cost one walk of the code in all: the
// simulator keeps its position and continues from it. A query behind the
// position restarts at the nearest table frame in front of the offset. The
// working state is two arrays sized by the method's limits; nothing is
// allocated per instruction.
//
// Frames are handed out as the table lists them (StackMapFrame): a Long or
// Double is one entry, and locals end at the last one that is not Top.
// Object names borrow from the class file (its pool, or its own copies for
// array types made by anewarray), so the frames stay valid as long as the
// ClassFile does, like decoded table frames.
//
// Code the walk cannot follow (an undefined or obsolete opcode such as jsr,
// an operand that names the wrong pool entry, a stack or local used against
// its type or past the method's limits, a table frame that is not at an
// instruction start, no frame after an unconditional jump, data ending
// inside an instruction) makes the simulator fail: every query from then on
// answers false, and getError() tells why and where. No byte outside the
// code is read, whatever the code holds.
//
// Threads: a simulator belongs to the thread that instruments the class.

#include <vector>

#include "classfile/StackMapFrames.h"

class FrameSimulator {
 public:
  // frames: the method's decoded table (StackMapFrames::decodeMethod),
  // sorted by offset (empty for a method without a table); borrowed, so it
  // must outlive the simulator and stay unchanged while the simulator is
  // used. A method without Code makes a failed simulator.
  FrameSimulator(const ClassFile& classFile, const MethodInfo& method, const std::vector<StackMapFrame>& frames);
  ~FrameSimulator();

  // The frame the verifier holds in front of the instruction at offset:
  // the table's frame when there is one there, else the result of the
  // instructions since the previous one. False when offset is not the start
  // of an instruction the walk reaches, or the code cannot be followed.
  bool frameAt(int offset, StackMapFrame& op_frame);

  // The frame the instruction at offset leaves for the next one when it
  // falls through (before a table frame of the next instruction would take
  // over); its offset is the next instruction's. False for goto, goto_w,
  // the switches, the returns and athrow, and as frameAt.
  bool frameAfter(int offset, StackMapFrame& op_frame);

  // Walks the whole code once and checks what the queries rely on: every
  // instruction can be followed, every table frame lies on an instruction
  // start, the walk reaches each frame with as many stack entries and
  // compatible primitive types, and the code does not run off its end.
  bool checkAll();

  // The length of the instruction at offset (switch padding and wide
  // included), or 0 for an undefined opcode or one that the code cuts off.
  static int instructionLength(const unsigned char* code, int codeLength, int offset);

  bool failed() const { return myFailure != nullptr; }
  // "reason at offset N", empty while nothing failed.
  KString getError() const;

 private:
  FrameSimulator(const FrameSimulator&) = delete;
  FrameSimulator& operator=(const FrameSimulator&) = delete;

  bool walkTo(int offset);
  bool arrive();
  bool restartAt(int frameIndex);
  bool step();
  bool fail(const char* reason);
  void toFrame(int offset, StackMapFrame& op_frame) const;

  // The pieces of one step.
  bool push(const VerificationType& type);
  bool pushSimple(int tag) { return push(VerificationType::simple(tag)); }
  bool pop(int tag);  // OBJECT: any reference
  bool popReference(VerificationType* op_type);
  bool popArray(VerificationType* op_array);
  bool load(int index, int tag);
  bool store(int index, int tag);
  bool duplicate(int count, int depth);
  bool loadConstant(int index, bool twoSlot);
  bool accessField(int opcode, int index);
  bool invoke(int opcode, int index);
  bool popArguments(const char* descriptor, int length, int* op_returnStart);
  bool pushReturn(const char* descriptor, int length, int returnStart);
  bool initialize(const VerificationType& receiver);
  bool classAt(int index, VerificationType* op_type);
  VerificationType arrayOf(const VerificationType& element);

  const ClassFile& myClassFile;
  const MethodInfo& myMethod;
  const std::vector<StackMapFrame>& myFrames;
  const unsigned char* myCode;
  int myCodeLength;
  int myMaxLocals;
  int myMaxStack;

  // The state in front of the instruction at myPosition, one entry per
  // local slot and per stack slot (a Long or Double takes two: its tag,
  // then an internal second-half tag).
  VerificationType* myLocals;
  VerificationType* myStack;
  int myStackSize;
  int myPosition;   // -1 before the first walk
  int myNextFrame;  // index of the first table frame at or after myPosition
  bool myFallsThrough;  // the last instruction stepped over may fall through
  bool myPending;       // a step ended at myPosition; its table frame is not applied yet
  // Array names made by anewarray, by the pool index of the element class,
  // so a walk that passes an instruction again copies nothing.
  std::vector<const char*> myArrayNames;

  const char* myFailure;
  int myFailureOffset;
};

#endif
