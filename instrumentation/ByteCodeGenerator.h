#ifndef CVP_INSTRUMENTATION_BYTECODEGENERATOR_H
#define CVP_INSTRUMENTATION_BYTECODEGENERATOR_H

// A small assembler for the blocks the passes insert. Operands are written
// big-endian and not range-checked: constant-pool and wide local indexes
// must fit 16 bits, the one-byte load forms take locals below 256. The
// fixed-size forms (wide_*, sipush, sipush2) exist for the templates whose
// length is declared before the values are known.

#include "classfile/CodeAttribute.h"
#include "foundation/KVector.h"

class ByteCodeGenerator {
 public:
  ByteCodeGenerator() : myCode(30), myIfOffsetIndices(2), myGuardTargets(2) {}

  void nop(int n);
  void emit(int op) { myCode.add((unsigned char)op); }
  void sipush(int v);
  // Two fixed-size sipush: bits 0-15 first, then bits 16-31.
  void sipush2(int v);
  // The shortest of iconst, bipush, sipush.
  void sipushExt(int v);
  void invokestatic(int index) { op2(0xB8, index); }
  void invokevirtual(int index) { op2(0xB6, index); }
  void invokespecial(int index) { op2(0xB7, index); }
  void checkCast(int index) { op2(0xC0, index); }
  void instanceOf(int index) { op2(0xC1, index); }
  void anewarray(int index) { op2(0xBD, index); }
  void iload(int n);
  void aload(int n);
  void lload(int n) { shortOrByte(0x1E, 0x16, n); }
  void fload(int n) { shortOrByte(0x22, 0x17, n); }
  void dload(int n) { shortOrByte(0x26, 0x18, n); }
  void iloadExt(int n) { shortByteOrWide(0x1A, 0x15, n); }
  void istore(int n) { shortByteOrWide(0x3B, 0x36, n); }
  void lstore(int n) { shortByteOrWide(0x3F, 0x37, n); }
  void fstore(int n) { shortByteOrWide(0x43, 0x38, n); }
  void dstore(int n) { shortByteOrWide(0x47, 0x39, n); }
  void astore(int n) { shortByteOrWide(0x4B, 0x3A, n); }
  void wide_iload(int n) { wide(0x15, n); }
  void wide_istore(int n) { wide(0x36, n); }
  void wide_aload(int n) { wide(0x19, n); }
  void wide_astore(int n) { wide(0x3A, n); }
  // Forward guard: ifeq_start emits an ifeq whose offset ifeq_end fills so
  // that it lands after the last byte emitted before ifeq_end. Nests.
  void ifeq_start();
  void ifeq_end();
  // Block positions the closed guards land on, in closing order: the
  // targets that need a stack-map frame once the block is placed.
  const KVector<int>& getGuardTargets() const { return myGuardTargets; }

  int getCodeLength() const { return myCode.size(); }
  const unsigned char* getCode() const { return myCode.data(); }
  // Copies the block to dest (getCodeLength bytes); every guard closed.
  void applyTo(unsigned char* dest) const;
  // Makes the block the whole code of the attribute.
  void applyTo(CodeAttribute* codeAttribute) const;

 private:
  void op2(int op, int index);
  void shortOrByte(int shortBase, int byteForm, int n);
  void shortByteOrWide(int shortBase, int byteForm, int n);
  void wide(int op, int n);

  KVector<unsigned char> myCode;
  KVector<int> myIfOffsetIndices;
  KVector<int> myGuardTargets;
};

#endif
