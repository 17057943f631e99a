#ifndef CVP_INSTRUMENTATION_CODETEMPLATES_H
#define CVP_INSTRUMENTATION_CODETEMPLATES_H

// The fixed blocks the tracing and allocation pass inserts, and the calls
// into com/corvane/runtime/Callback they make. Each block has a length known
// before its operands are (the pass builds its position map first), so the
// blocks use fixed-size forms (wide loads and stores, sipush). In a method
// with a tableswitch or lookupswitch every block is a multiple of 4 long,
// which keeps the switches' operand alignment without re-padding them.
//
// Layouts (ref: a two-byte pool index; v: the allocation index local):
//   ENTRY            [iconst_m1, wide istore v] sipush id-lo, sipush id-hi,
//                    invokestatic cvpMethodEntry [nops up to 16 with a switch]
//   ALLOC_ONLY_ENTRY iconst_m1, wide istore v, 3 nops (nothing without v)
//   EXIT             sipush id-lo, sipush id-hi, invokestatic cvpMethodExit
//                    [3 nops with a switch]
//   NEW_WITHOUT_DUP  dup (or nop), 3 nops
//   TYPE_NEW_END     dup (or nop), wide iload v, invokestatic cvpInit,
//                    wide istore v
//   NEWARRAY         dup, wide iload v, invokestatic cvpInit, wide istore v
//                    (also after a call of clone() or of an allocating
//                    intrinsic, on the object it answers: AllocatingCalls.h;
//                    cvpInitCopy instead of cvpInit after a clone() call
//                    that an override may answer)

// Where a block goes: the kind of an insertion point of the passes.
enum InstructionType : int {
  kTypeNone = 0,            // a point the pass dropped
  kTypeReturn = 1,          // EXIT in front of a return
  kTypeNewWithoutDup = 2,   // dup + 3 nops after a new that no dup follows
  kTypeNewWithoutDupNop = 3,  // 4 nops: that new's reference is shuffled, no callback
  kTypeNewArray = 4,        // NEWARRAY after newarray, anewarray, multianewarray, an allocating call
  kTypeNewEnd = 5,          // TYPE_NEW_END with dup after the constructor call
  kTypeNewEndNop = 6,       // TYPE_NEW_END with nop (reference from the inserted dup)
};

struct CallbackRefs {
  int entry;  // cvpMethodEntry (SS)V
  int exit;   // cvpMethodExit (SS)V
  int init;   // cvpInit (Ljava/lang/Object;I)I
  int initCopy = 0;  // cvpInitCopy (Ljava/lang/Object;I)I; 0: none (its calls get no block)
  int initSuperCopy = 0;  // cvpInitSuperCopy (Ljava/lang/Object;I)I; 0: none, as initCopy
};

inline int ENTRY_CODE_LENGTH(bool containsSwitch, bool hasIndexLocal) {
  return containsSwitch ? 16 : (hasIndexLocal ? 14 : 9);
}
inline int ALLOC_ONLY_ENTRY_CODE_LENGTH(bool hasIndexLocal) { return hasIndexLocal ? 8 : 0; }
inline int EXIT_CODE_LENGTH(bool containsSwitch) { return containsSwitch ? 12 : 9; }
const int NEW_WITHOUT_DUP_CODE_START_LENGTH = 4;
const int TYPE_NEW_END_CODE_LENGTH = 12;
const int NEWARRAY_CODE_LENGTH = 12;

// Each writes exactly its declared length at code + pos.
void generateEntryCode(int entryRef, int methodId, unsigned char* code, int pos, int indexLocal, bool containsSwitch);
void generateAllocOnlyEntryCode(unsigned char* code, int pos, int indexLocal);
int generateExitCode(int exitRef, int methodId, unsigned char* code, int pos, bool containsSwitch);
void generateNewWithoutDupStartCode(unsigned char* code, int pos, int type);
void generateTypeNewEndCode(int initRef, unsigned char* code, int pos, int type, int indexLocal);
void generateNewArrayCode(int initRef, unsigned char* code, int pos, int indexLocal);

// Length of the code in front of / after an insertion point of the type.
int codeBeforeLength(int type, bool containsSwitch);
int codeAfterLength(int type);
// Write the block of a point; codeBefore returns its length.
int generateCodeBefore(int type, int exitRef, int methodId, unsigned char* code, int pos, bool containsSwitch);
void generateCodeAfter(int type, int initRef, unsigned char* code, int pos, int indexLocal);

#endif
