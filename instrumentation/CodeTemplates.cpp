/*
 * Builds each insertion block with a fresh ByteCodeGenerator, asserts that the block's length
 * equals the declared constant for its options, and copies it to code + pos, which must have that
 * much room. The caller reserves space from codeBeforeLength and codeAfterLength and later writes
 * with generateCodeBefore and generateCodeAfter for the same type. Each such pair must therefore
 * agree on which types get a block and how long it is.
 */
#include "instrumentation/CodeTemplates.h"

#include "foundation/KAssert.h"
#include "instrumentation/ByteCodeGenerator.h"

void generateEntryCode(int entryRef, int methodId, unsigned char* code, int pos, int indexLocal,
                       bool containsSwitch) {
  ByteCodeGenerator g;
  bool hasIndexLocal = indexLocal != -1;
  if (hasIndexLocal) {
    g.emit(0x02);  // iconst_m1: no allocation frame cached yet
    g.wide_istore(indexLocal);
  }
  g.sipush2(methodId);
  g.invokestatic(entryRef);
  if (containsSwitch) {
    // This pads the block to 16 with a switch: 14 + 2 with the index local (1 + 4 + 6 + 3), or 9 +
    // 7 without it.
    g.nop(hasIndexLocal ? 2 : 7);
  }
  KASSERT_TEXT(ENTRY_CODE_LENGTH(containsSwitch, hasIndexLocal) == g.getCodeLength(),
               "ENTRY_CODE_LENGTH(containsSwitch, shouldCreateIndexVariable) == code.getCodeLength()");
  g.applyTo(code + pos);
}

void generateAllocOnlyEntryCode(unsigned char* code, int pos, int indexLocal) {
  ByteCodeGenerator g;
  // Without the local the block is empty and applyTo copies nothing, which matches the declared
  // length of 0.
  if (indexLocal != -1) {
    g.emit(0x02);
    g.wide_istore(indexLocal);
    // The block is 1 + 4 + 3 = 8 bytes, the same length with or without a switch.
    g.nop(3);
  }
  KASSERT_TEXT(ALLOC_ONLY_ENTRY_CODE_LENGTH(indexLocal != -1) == g.getCodeLength(),
               "ALLOC_ONLY_ENTRY_CODE_LENGTH(variableIndex != -1) == code.getCodeLength()");
  g.applyTo(code + pos);
}

int generateExitCode(int exitRef, int methodId, unsigned char* code, int pos, bool containsSwitch) {
  ByteCodeGenerator g;
  g.sipush2(methodId);
  g.invokestatic(exitRef);
  if (containsSwitch) {
    // The 9-byte block is padded to 12 with a switch.
    g.nop(3);
  }
  KASSERT_TEXT(EXIT_CODE_LENGTH(containsSwitch) == g.getCodeLength(),
               "EXIT_CODE_LENGTH(containsSwitch) == code.getCodeLength()");
  g.applyTo(code + pos);
  return g.getCodeLength();
}

void generateNewWithoutDupStartCode(unsigned char* code, int pos, int type) {
  KASSERT(type == kTypeNewWithoutDup || type == kTypeNewWithoutDupNop);
  ByteCodeGenerator g;
  // The dup leaves a second reference for the constructor call's block.
  g.emit(type == kTypeNewWithoutDup ? 0x59 : 0x00);
  // Three nops bring the block to 4 bytes, whether it starts with dup or nop.
  g.nop(3);
  KASSERT_TEXT(NEW_WITHOUT_DUP_CODE_START_LENGTH == g.getCodeLength(),
               "NEW_WITHOUT_DUP_CODE_START_LENGTH == code.getCodeLength()");
  g.applyTo(code + pos);
}

void generateTypeNewEndCode(int initRef, unsigned char* code, int pos, int type, int indexLocal) {
  KASSERT(type == kTypeNewEnd || type == kTypeNewEndNop);
  KASSERT_TEXT(initRef >= 0, "methodIndex >= 0");
  ByteCodeGenerator g;
  g.emit(type == kTypeNewEnd ? 0x59 : 0x00);
  // cvpInit takes the reference on the stack and the local's current value, and its int result is
  // stored back. Each allocation block thus passes the next one the value. The block is 1 + 4 + 3
  // + 4 = 12 bytes.
  g.wide_iload(indexLocal);
  g.invokestatic(initRef);
  g.wide_istore(indexLocal);
  KASSERT_TEXT(TYPE_NEW_END_CODE_LENGTH == g.getCodeLength(), "TYPE_NEW_END_CODE_LENGTH == code.getCodeLength()");
  g.applyTo(code + pos);
}

void generateNewArrayCode(int initRef, unsigned char* code, int pos, int indexLocal) {
  KASSERT_TEXT(initRef >= 0, "methodIndex >= 0");
  ByteCodeGenerator g;
  // The dup means that cvpInit consumes one copy of the new reference and the other copy stays for
  // the original code.
  g.emit(0x59);
  g.wide_iload(indexLocal);
  g.invokestatic(initRef);
  g.wide_istore(indexLocal);
  KASSERT_TEXT(NEWARRAY_CODE_LENGTH == g.getCodeLength(), "NEWARRAY_CODE_LENGTH == code.getCodeLength()");
  g.applyTo(code + pos);
}

int codeBeforeLength(int type, bool containsSwitch) {
  // Only a return gets code in front of it; its EXIT block is written there.
  return type == kTypeReturn ? EXIT_CODE_LENGTH(containsSwitch) : 0;
}

int codeAfterLength(int type) {
  switch (type) {
    case kTypeNewWithoutDup:
    case kTypeNewWithoutDupNop:
      return NEW_WITHOUT_DUP_CODE_START_LENGTH;
    case kTypeNewArray:
      return NEWARRAY_CODE_LENGTH;
    case kTypeNewEnd:
    case kTypeNewEndNop:
      return TYPE_NEW_END_CODE_LENGTH;
    default:
      // Other types, kTypeNone and kTypeReturn among them, get nothing after the point.
      return 0;
  }
}

int generateCodeBefore(int type, int exitRef, int methodId, unsigned char* code, int pos, bool containsSwitch) {
  if (type == kTypeReturn) {
    return generateExitCode(exitRef, methodId, code, pos, containsSwitch);
  }
  return 0;
}

void generateCodeAfter(int type, int initRef, unsigned char* code, int pos, int indexLocal) {
  switch (type) {
    case kTypeNewWithoutDup:
    case kTypeNewWithoutDupNop:
      generateNewWithoutDupStartCode(code, pos, type);
      break;
    case kTypeNewArray:
      generateNewArrayCode(initRef, code, pos, indexLocal);
      break;
    case kTypeNewEnd:
    case kTypeNewEndNop:
      generateTypeNewEndCode(initRef, code, pos, type, indexLocal);
      break;
    default:
      break;
  }
}
