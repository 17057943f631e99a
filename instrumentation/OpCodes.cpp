#include "instrumentation/OpCodes.h"

// clang-format off
const int ourOpCodeLength[256] = {
  // 0: nop .. dconst_1, bipush, sipush, ldc, ldc_w, ldc2_w
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 2, 3, 3,
  // 21: iload .. aload, then the 20 one-byte loads and 8 array loads
  2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  // 54: istore .. astore, then the 20 one-byte stores and 8 array stores
  2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  // 87: stack operations, arithmetic and conversions up to 131
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 1,
  // 132: iinc, 133..152 conversions and compares
  3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  // 153..168: conditional branches, goto, jsr; 169 ret; 170 tableswitch; 171 lookupswitch
  3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, -1, -1,
  // 172..177 returns; 178..184 field access and invokes; 185 invokeinterface; 186 invokedynamic
  1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 5, 5,
  // 187 new, 188 newarray, 189 anewarray, 190 arraylength, 191 athrow, 192 checkcast, 193 instanceof,
  // 194 monitorenter, 195 monitorexit, 196 wide, 197 multianewarray, 198 ifnull, 199 ifnonnull,
  // 200 goto_w, 201 jsr_w, 202 breakpoint
  3, 2, 3, 1, 1, 3, 3, 1, 1, -1, 4, 3, 3, 5, 5, 1,
  // 203..253 undefined
  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
  // 254 impdep1, 255 impdep2
  1, 1,
};
// clang-format on

int instructionLength(const unsigned char* code, int length, int pc) {
  int op = code[pc];
  int size;
  if (op == opcode::TABLESWITCH) {
    int a = switchOperandStart(pc);
    if (a + 12 > length) {
      return -1;
    }
    long long entries = (long long)readInt4(code + a + 8) - readInt4(code + a + 4) + 1;
    if (entries < 1) {
      entries = 0;
    }
    long long end = a + 12 + 4 * entries;
    if (end > length) {
      return -1;
    }
    size = (int)end - pc;
  } else if (op == opcode::LOOKUPSWITCH) {
    int a = switchOperandStart(pc);
    if (a + 8 > length) {
      return -1;
    }
    long long pairs = readInt4(code + a + 4);
    if (pairs < 1) {
      pairs = 0;
    }
    long long end = a + 8 + 8 * pairs;
    if (end > length) {
      return -1;
    }
    size = (int)end - pc;
  } else if (op == opcode::WIDE) {
    if (pc + 1 >= length) {
      return -1;
    }
    size = code[pc + 1] == opcode::IINC ? 6 : 4;
  } else {
    size = ourOpCodeLength[op];
    if (size < 1) {
      return -1;
    }
  }
  return pc + size <= length ? size : -1;
}

namespace {
template <typename Match>
bool scan(const unsigned char* code, int length, Match match) {
  int pc = 0;
  while (pc < length) {
    if (match(code[pc])) {
      return true;
    }
    int size = instructionLength(code, length, pc);
    if (size < 0) {
      return false;
    }
    pc += size;
  }
  return false;
}
}  // namespace

bool NewOpCodeDetector::containsNewOpCode(const unsigned char* code, int length) {
  return scan(code, length, [](int op) {
    return op == opcode::NEW || op == opcode::NEWARRAY || op == opcode::ANEWARRAY || op == opcode::MULTIANEWARRAY;
  });
}

bool SwitchDetector::containsSwitch(const unsigned char* code, int length) {
  return scan(code, length, [](int op) { return op == opcode::TABLESWITCH || op == opcode::LOOKUPSWITCH; });
}
