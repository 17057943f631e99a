#ifndef CVP_INSTRUMENTATION_J2EECODETEMPLATES_H
#define CVP_INSTRUMENTATION_J2EECODETEMPLATES_H

// The two blocks the J2EE pass inserts: SQL_ENTRY at the start of a J2EE
// method and SQL_RETURN in front of each of its returns. Both are 20 bytes
// whatever their operands (wide local forms, sipush), so the pass can lay out
// the new code before it writes any block. Each first asks cvpIsJ2EEClass
// whether the receiver is a J2EE object and, when not, jumps over its
// callback to the first byte after the block; that ifeq's target is why the
// edited method needs a frame there.
//
// By J2EE instrumentation type (arg: a wide local holding argument 1 from
// the entry on, so the exit sees the value the method was called with):
//   SQL_ENTRY  1, 3, 5: aload_0, isJ2EE, aload_1, astore arg, ifeq,
//                       aload_1, sipush type, entry, nop
//              2, 4:    aload_0, isJ2EE, ifeq, aload_0 (2) / aconst_null (4),
//                       sipush type, nop, entry, 5 nops
//   SQL_RETURN all:     aload_0, isJ2EE, ifeq, then
//              1:       dup, aload arg, sipush type, 2 nops, exit
//              3, 5:    aload arg, sipush type, exit, 3 nops
//              2, 4:    aload_0 / aconst_null, sipush type, exit, 6 nops
// Type 1 leaves the returned object on the stack for the return (the dup is
// what the exit callback receives). At most three slots above the method's
// own stack are used.

// Insertion-point types of the J2EE pass: 6 + the instrumentation type.
const int kTypeJ2EEReturnFirst = 7;
const int kTypeJ2EEReturnLast = 11;

const int SQL_ENTRY_CODE_LENGTH = 20;
const int SQL_RETURN_1_CODE_LENGTH = 20;
const int SQL_RETURN_2_CODE_LENGTH = 20;

// Each writes exactly 20 bytes at code + pos. argumentLocal is -1 for
// types 2 and 4.
void generateSQLEntryCode(int entryRef, int j2eeMethodType, unsigned char* code, int pos,
                          int j2eeInstrumentationType, int isJ2EEClassRef, int argumentLocal);
int generateSQLReturnCode(int exitRef, int j2eeMethodType, unsigned char* code, int pos, int j2eeInstrumentationType,
                          int isJ2EEClassRef, int argumentLocal);

// Writes the J2EE exit block placed before a return (insertion types 7 to
// 11) and answers how many bytes it wrote.
int generateJ2EECodeBefore(int type, int exitRef, int j2eeMethodType, unsigned char* code, int pos,
                           int isJ2EEClassRef, int argumentLocal);

#endif
