#ifndef CVP_INSTRUMENTATION_OPCODES_H
#define CVP_INSTRUMENTATION_OPCODES_H

// Instruction lengths and the walk every bytecode pass makes over a method's
// code, plus the yes/no scanners the passes ask before they rewrite.
//
// The walk never reads outside the code: an undefined opcode, or a switch or
// wide instruction whose operands run past the end, gives -1 and the caller
// leaves the method alone (the class comes from the application, so such
// code must not end the process).

namespace opcode {
enum : int {
  NOP = 0,
  ICONST_M1 = 2,
  BIPUSH = 16,
  SIPUSH = 17,
  ILOAD = 21,
  LLOAD = 22,
  FLOAD = 23,
  DLOAD = 24,
  ALOAD = 25,
  ALOAD_0 = 42,
  ISTORE = 54,
  ASTORE = 58,
  POP = 87,
  DUP = 89,
  DUP_X1 = 90,
  DUP_X2 = 91,
  DUP2_X1 = 93,
  DUP2_X2 = 94,
  IINC = 132,
  IFEQ = 153,
  IFNE = 154,
  IF_ACMPNE = 166,
  GOTO = 167,
  JSR = 168,
  RET = 169,
  TABLESWITCH = 170,
  LOOKUPSWITCH = 171,
  IRETURN = 172,
  LRETURN = 173,
  FRETURN = 174,
  DRETURN = 175,
  ARETURN = 176,
  RETURN = 177,
  GETSTATIC = 178,
  PUTSTATIC = 179,
  GETFIELD = 180,
  INVOKEVIRTUAL = 182,
  INVOKESPECIAL = 183,
  INVOKESTATIC = 184,
  INVOKEINTERFACE = 185,
  NEW = 187,
  NEWARRAY = 188,
  ANEWARRAY = 189,
  ATHROW = 191,
  CHECKCAST = 192,
  INSTANCEOF = 193,
  WIDE = 196,
  MULTIANEWARRAY = 197,
  IFNULL = 198,
  IFNONNULL = 199,
  GOTO_W = 200,
  JSR_W = 201,
};
}  // namespace opcode

// Length of each instruction by its opcode; -1 for the three whose length
// depends on their operands (tableswitch, lookupswitch, wide) and for the
// undefined opcodes.
extern const int ourOpCodeLength[256];

// Length of the instruction at pc (0 <= pc < length), or -1 for an
// undefined opcode or an instruction that runs past the end of the code.
int instructionLength(const unsigned char* code, int length, int pc);

// First operand position of a switch at pc: the next multiple of 4.
inline int switchOperandStart(int pc) { return (pc + 4) & ~3; }

class NewOpCodeDetector {
 public:
  // new, newarray, anewarray or multianewarray anywhere in the code.
  static bool containsNewOpCode(const unsigned char* code, int length);
};

class SwitchDetector {
 public:
  static bool containsSwitch(const unsigned char* code, int length);
};

inline bool isReturnInstruction(int op) { return op >= opcode::IRETURN && op <= opcode::RETURN; }
inline bool isLocal0Load(int op) { return op == 26 || op == 30 || op == 34 || op == 38 || op == 42; }
inline bool isLocal1Load(int op) { return op == 27 || op == 31 || op == 35 || op == 39 || op == 43; }
// The two-byte-offset branches: ifeq .. jsr, ifnull, ifnonnull.
inline bool isShortBranch(int op) { return (op >= opcode::IFEQ && op <= opcode::JSR) || op == opcode::IFNULL || op == opcode::IFNONNULL; }

inline int readInt2(const unsigned char* p) { return (short)((p[0] << 8) | p[1]); }
inline int readUInt2(const unsigned char* p) { return (p[0] << 8) | p[1]; }
inline int readInt4(const unsigned char* p) {
  return (int)(((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | (unsigned)p[3]);
}
inline void writeInt2(unsigned char* p, int v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
inline void writeInt4(unsigned char* p, int v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

#endif
