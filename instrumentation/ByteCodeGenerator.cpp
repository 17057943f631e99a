/*
 * Appends JVM instructions to a growing byte buffer and patches forward ifeq offsets in place.
 * ifeq_start pushes the opcode's position onto a stack that ifeq_end pops, so guards close in the
 * reverse order of opening. Both applyTo overloads assert that no guard is left open.
 */
#include "instrumentation/ByteCodeGenerator.h"

#include <cstring>

#include "foundation/KAssert.h"

void ByteCodeGenerator::nop(int n) {
  for (int i = 0; i < n; i++) {
    myCode.add(0x00);
  }
}

void ByteCodeGenerator::sipush(int v) {
  myCode.add(0x11);
  myCode.add((unsigned char)(v >> 8));
  myCode.add((unsigned char)v);
}

void ByteCodeGenerator::sipush2(int v) {
  sipush(v & 0xFFFF);
  // The shift is unsigned, so a negative id does not fill the high half with ones: 0x00012345
  // becomes sipush 0x2345 followed by sipush 0x0001.
  sipush((int)((unsigned)v >> 16));
}

void ByteCodeGenerator::sipushExt(int v) {
  if (v >= -1 && v <= 5) {
    // iconst_m1 to iconst_5 sit at 0x02 to 0x08, so -1 maps to 0x02 and 5 maps to 0x08. A value of
    // 100 takes bipush, and 1000 takes sipush 03 E8.
    myCode.add((unsigned char)(0x03 + v));
  } else if (v >= -128 && v <= 127) {
    myCode.add(0x10);
    myCode.add((unsigned char)v);
  } else {
    sipush(v);
  }
}

void ByteCodeGenerator::op2(int op, int index) {
  myCode.add((unsigned char)op);
  myCode.add((unsigned char)(index >> 8));
  myCode.add((unsigned char)index);
}

// iload and aload have one-byte forms only for locals 0 and 1 (the forms
// for 2 and 3 exist in the instruction set but are not used here).
void ByteCodeGenerator::iload(int n) {
  if (n < 2) {
    myCode.add((unsigned char)(0x1A + n));
  } else {
    myCode.add(0x15);
    myCode.add((unsigned char)n);
  }
}

void ByteCodeGenerator::aload(int n) {
  if (n < 2) {
    myCode.add((unsigned char)(0x2A + n));
  } else {
    myCode.add(0x19);
    myCode.add((unsigned char)n);
  }
}

void ByteCodeGenerator::shortOrByte(int shortBase, int byteForm, int n) {
  if (n < 4) {
    myCode.add((unsigned char)(shortBase + n));
  } else {
    myCode.add((unsigned char)byteForm);
    myCode.add((unsigned char)n);
  }
}

void ByteCodeGenerator::shortByteOrWide(int shortBase, int byteForm, int n) {
  // For istore, local 2 gives 0x3D, local 200 gives 36 C8, and local 300 goes to wide as C4 36 01
  // 2C.
  if (n < 4) {
    myCode.add((unsigned char)(shortBase + n));
  } else if (n < 256) {
    myCode.add((unsigned char)byteForm);
    myCode.add((unsigned char)n);
  } else {
    wide(byteForm, n);
  }
}

void ByteCodeGenerator::wide(int op, int n) {
  myCode.add(0xC4);
  myCode.add((unsigned char)op);
  myCode.add((unsigned char)(n >> 8));
  myCode.add((unsigned char)n);
}

void ByteCodeGenerator::ifeq_start() {
  // This records the opcode's own position, because a JVM branch offset counts from the branch
  // opcode. The two zero bytes are placeholders until ifeq_end.
  myIfOffsetIndices.add(myCode.size());
  myCode.add(0x99);
  myCode.add(0x00);
  myCode.add(0x00);
}

void ByteCodeGenerator::ifeq_end() {
  int p = myIfOffsetIndices.removeLast();
  // With the ifeq at 5 and 12 bytes emitted, d is 7, so the operand becomes 00 07 and 12 is
  // recorded as a guard target.
  int d = myCode.size() - p;
  myCode.set(p + 1, (unsigned char)(d / 256), 301);
  myCode.set(p + 2, (unsigned char)(d & 0xFF), 302);
  myGuardTargets.add(myCode.size());
}

void ByteCodeGenerator::applyTo(unsigned char* dest) const {
  KASSERT_TEXT(myIfOffsetIndices.empty(), "myIfOffsetIndices.empty()");
  if (myCode.size() > 0) {
    memcpy(dest, getCode(), (size_t)myCode.size());
  }
}

void ByteCodeGenerator::applyTo(CodeAttribute* codeAttribute) const {
  KASSERT(codeAttribute);
  KASSERT_TEXT(myIfOffsetIndices.empty(), "myIfOffsetIndices.empty()");
  codeAttribute->setCode(getCode(), myCode.size());
}
