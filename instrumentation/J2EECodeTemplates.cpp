/*
 * Generates the J2EE pass's fixed-length entry and return blocks into a caller's code buffer. Each
 * generator builds its bytes in a ByteCodeGenerator, asserts the length against the header's
 * constant, then copies them to dest + pos with applyTo. Types 1, 3 and 5 have the entry block
 * store argument 1 in argumentLocal, and their return blocks load it back. generateJ2EECodeBefore
 * turns the pass's insertion-point type into an instrumentation type and delegates to
 * generateSQLReturnCode.
 */
#include "instrumentation/J2EECodeTemplates.h"

#include "classfile/J2EEHelper.h"
#include "foundation/KAssert.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "instrumentation/ByteCodeGenerator.h"

namespace {

const int ALOAD_0 = 0x2A;
const int ALOAD_1 = 0x2B;
const int ACONST_NULL = 0x01;
const int DUP = 0x59;

// Types 1, 3 and 5 pass argument 1, kept in argumentLocal, to their callbacks; types 2 and 4 pass
// the receiver or null instead.
bool savesArgument(int type) {
  return type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_1 || type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_3 ||
         type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_5;
}

// Types 2 and 4 hand the receiver or null; anything else here is a caller's
// mistake.
void receiverOrNull(ByteCodeGenerator& code, int type) {
  if (type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_2) {
    code.emit(ALOAD_0);
  } else {
    KASSERT_TEXT(type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_4,
                 "j2eeInstrumentationType == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_4");
    code.emit(ACONST_NULL);
  }
}

}  // namespace

void generateSQLEntryCode(int entryRef, int j2eeMethodType, unsigned char* dest, int pos, int type,
                          int isJ2EEClassRef, int argumentLocal) {
  ByteCodeGenerator code;
  // The receiver goes to the isJ2EEClass call, and ifeq_start consumes its int result; a zero
  // skips to where ifeq_end is called, the end of the block.
  code.emit(ALOAD_0);
  code.invokestatic(isJ2EEClassRef);
  if (savesArgument(type)) {
    // Saved before the test, whatever it answers: the exit block reads it.
    code.emit(ALOAD_1);
    code.wide_astore(argumentLocal);
    code.ifeq_start();
    code.emit(ALOAD_1);
    code.sipush(j2eeMethodType);
    code.invokestatic(entryRef);
    // The nops make both variants equally long, which the assertion below checks.
    code.nop(1);
  } else {
    code.ifeq_start();
    receiverOrNull(code, type);
    code.sipush(j2eeMethodType);
    code.nop(1);
    code.invokestatic(entryRef);
    code.nop(5);
  }
  code.ifeq_end();
  KASSERT_TEXT(SQL_ENTRY_CODE_LENGTH == code.getCodeLength(), "SQL_ENTRY_CODE_LENGTH == code.getCodeLength()");
  code.applyTo(dest + pos);
}

// Answers the number of bytes written, which is SQL_RETURN_1_CODE_LENGTH or
// SQL_RETURN_2_CODE_LENGTH depending on the branch taken.
int generateSQLReturnCode(int exitRef, int j2eeMethodType, unsigned char* dest, int pos, int type,
                          int isJ2EEClassRef, int argumentLocal) {
  ByteCodeGenerator code;
  code.emit(ALOAD_0);
  code.invokestatic(isJ2EEClassRef);
  code.ifeq_start();
  if (type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_1) {
    // The returned reference is duplicated: the copy goes to the exit callback and the original
    // stays below it for the return that follows the block.
    code.emit(DUP);
    code.wide_aload(argumentLocal);
    code.sipush(j2eeMethodType);
    code.nop(2);
    code.invokestatic(exitRef);
    code.ifeq_end();
    KASSERT_TEXT(SQL_RETURN_1_CODE_LENGTH == code.getCodeLength(), "SQL_RETURN_1_CODE_LENGTH == code.getCodeLength()");
  } else {
    if (savesArgument(type)) {
      code.wide_aload(argumentLocal);
      code.sipush(j2eeMethodType);
      code.invokestatic(exitRef);
      // The nop counts differ per variant so that each branch comes out at the same asserted
      // length.
      code.nop(3);
    } else {
      receiverOrNull(code, type);
      code.sipush(j2eeMethodType);
      code.invokestatic(exitRef);
      code.nop(6);
    }
    code.ifeq_end();
    KASSERT_TEXT(SQL_RETURN_2_CODE_LENGTH == code.getCodeLength(), "SQL_RETURN_2_CODE_LENGTH == code.getCodeLength()");
  }
  code.applyTo(dest + pos);
  return code.getCodeLength();
}

int generateJ2EECodeBefore(int type, int exitRef, int j2eeMethodType, unsigned char* code, int pos,
                           int isJ2EEClassRef, int argumentLocal) {
  if (type < kTypeJ2EEReturnFirst || type > kTypeJ2EEReturnLast) {
    Logger::error(KString("Illegal instruction type: ") + KString(type), CVP_FILE_NAME, __LINE__);
  }
  // The insertion type minus 6 gives the instrumentation type, so insertion type 9 selects type 3.
  return generateSQLReturnCode(exitRef, j2eeMethodType, code, pos, type - 6, isJ2EEClassRef, argumentLocal);
}
