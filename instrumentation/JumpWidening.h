#ifndef CVP_INSTRUMENTATION_JUMPWIDENING_H
#define CVP_INSTRUMENTATION_JUMPWIDENING_H

// Rewrites the short branches that overflowed in a failed pass into their
// four-byte forms, so that the pass can be tried again:
//   goto L / jsr L   ->  nop, nop, goto_w L / jsr_w L                 (+4)
//   if<cond> L       ->  nop, nop, nop, if<!cond> +8, goto_w L        (+8)
// The nops go first so that nothing after an unconditional jump is dead
// code (the verifier wants a frame after every goto_w); the negated branch
// lands on the old fall-through, which therefore gets a frame, the state the
// old code had there. Growths of 4 and 8 keep the switches' alignment.

#include "classfile/ClassFile.h"
#include "instrumentation/OffsetTable.h"

// The opcode that replaces a short branch: the negated condition of a
// conditional branch, goto_w for goto, jsr_w for jsr; -1 for any other.
int invertOrWidenJump(int opcode);

// True when the method's code was rewritten; false leaves it as it was
// (code unreadable, a position in the set that is no short branch, a frame
// for a new fall-through that the frame simulator cannot give, or code
// grown past 64 KB).
bool widenShortJumps(ClassFile* classFile, MethodInfo* method, const OverflowSet& overflow);

#endif
