/*
 * Rewrites the short branches listed in an overflow set into wide forms and rebuilds the method's
 * code and frames to match. widenShortJumps sorts the set and removes duplicates, then walks the
 * instructions. For each listed branch it records growth at the next instruction and, when needed,
 * a frame for the new fall-through target. Every other branch goes into an OffsetTable. A position
 * map built from the growth repairs the untouched branches, and invertOrWidenJump supplies the
 * replacement opcodes. Any failure returns false before frames or code are installed.
 */
#include "instrumentation/JumpWidening.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "classfile/FrameSimulator.h"
#include "foundation/KAssert.h"
#include "instrumentation/MethodFrames.h"
#include "instrumentation/OpCodes.h"

// Only the short branches have a replacement here, for example ifeq becomes ifne and goto becomes
// goto_w; every other opcode yields -1.
int invertOrWidenJump(int op) {
  if (op >= opcode::IFEQ && op <= opcode::IF_ACMPNE) {
    // The conditions come in pairs (eq/ne, lt/ge, gt/le, ...) whose first
    // member has an odd opcode.
    return (op % 2 == 1) ? op + 1 : op - 1;
  }
  switch (op) {
    case opcode::IFNULL:
      return opcode::IFNONNULL;
    case opcode::IFNONNULL:
      return opcode::IFNULL;
    case opcode::GOTO:
      return opcode::GOTO_W;
    case opcode::JSR:
      return opcode::JSR_W;
    default:
      return -1;
  }
}

// Used only on positions already checked to be short branches, so anything but goto or jsr is a
// conditional test.
static bool isConditional(int op) { return op != opcode::GOTO && op != opcode::JSR; }

bool widenShortJumps(ClassFile* classFile, MethodInfo* method, const OverflowSet& overflowIn) {
  KASSERT(method);
  CodeAttribute* codeAttribute = method->getCodeAttribute();
  KASSERT_TEXT(codeAttribute, "codeAttribute");
  const int L = codeAttribute->getCodeLength();
  std::vector<unsigned char> code(codeAttribute->getCode(), codeAttribute->getCode() + L);
  const unsigned char* c = code.data();
  // Sorting and removing duplicates let the walk match the positions in order with the single
  // cursor next.
  OverflowSet overflow(overflowIn);
  std::sort(overflow.begin(), overflow.end());
  overflow.erase(std::unique(overflow.begin(), overflow.end()), overflow.end());
  if (overflow.empty()) {
    return false;
  }

  MethodFrames frames;
  if (!frames.load(*classFile, *method, nullptr)) {
    return false;
  }
  OffsetTable table;
  std::unique_ptr<FrameSimulator> simulator;
  std::vector<StackMapFrame> fallThroughs;
  std::vector<int> shiftAt((size_t)L + 1, 0);
  int grown = 0;
  size_t next = 0;
  for (int pc = 0; pc < L;) {
    int size = instructionLength(c, L, pc);
    if (size < 0) {
      return false;
    }
    // A listed position that is not an instruction start is never matched, so next stops short of
    // the end and the check after the loop rejects the method.
    bool widened = next < overflow.size() && overflow[next] == pc;
    if (widened) {
      next++;
      int op = c[pc];
      // The branch must be followed by another instruction inside the code, because its
      // fall-through at pc + 3 becomes a target.
      if (!isShortBranch(op) || pc + 3 >= L) {
        return false;
      }
      // A conditional becomes 11 bytes (three nops, a three-byte branch and goto_w) and goto or
      // jsr becomes 7, so they grow by 8 and 4. The growth is booked at pc + 3 so that the branch
      // keeps map[pc]; for example, goto at 10 gives map[13] = 17.
      int growth = isConditional(op) ? 8 : 4;
      shiftAt[(size_t)pc + 3] += growth;
      grown += growth;
      // The old fall-through becomes a branch target. An old frame there
      // moves with the map; elsewhere the frame is the state the branch
      // leaves when it falls through.
      if (isConditional(op) && frames.isUsed() && !frames.hasFrameAt(pc + 3)) {
        // The simulator is created lazily, only when a fall-through frame is actually needed.
        if (simulator == nullptr) {
          simulator.reset(new FrameSimulator(*classFile, *method, frames.getFrames()));
        }
        StackMapFrame frame;
        if (!simulator->frameAfter(pc, frame)) {
          return false;
        }
        // The frame keeps its old offset so that the remap below moves it together with the
        // decoded frames.
        frame.myOffset = pc + 3;
        fallThroughs.push_back(frame);
      }
    } else if (!table.record(c, L, pc, size)) {
      return false;
    }
    pc += size;
  }
  if (next != overflow.size() || L + grown >= 65536) {
    return false;  // a position that is no instruction start
  }
  std::vector<int> map((size_t)L);
  buildPositionMap(shiftAt.data(), L, map.data());
  // The branches that stay short must still fit in the new layout.
  if (!updateAllOffsets(nullptr, table, code.data(), map.data())) {
    return false;
  }
  std::vector<unsigned char> out((size_t)L + grown, 0);
  for (int i = 0; i < L; i++) {
    out[(size_t)map[i]] = c[i];
  }
  for (int pc : overflow) {
    int op = c[pc];
    // off is the distance in the new layout: goto at 10 targeting 40 with map[40] = 44 gives 34.
    // goto_w sits 2 bytes in, so it writes 32. In the conditional form goto_w sits 6 bytes in, and
    // the negated branch jumps +8 from byte 3 to map[pc] + 11, the moved fall-through.
    int off = map[pc + readInt2(c + pc + 1)] - map[pc];
    unsigned char* p = out.data() + map[pc];
    if (isConditional(op)) {
      p[0] = p[1] = p[2] = opcode::NOP;
      p[3] = (unsigned char)invertOrWidenJump(op);
      writeInt2(p + 4, 8);
      p[6] = opcode::GOTO_W;
      writeInt4(p + 7, off - 6);
    } else {
      p[0] = p[1] = opcode::NOP;
      p[2] = (unsigned char)invertOrWidenJump(op);
      writeInt4(p + 3, off - 2);
    }
  }

  // The simulator was built over the frame list, so it is released before addFrame changes that
  // list.
  simulator.reset();
  for (const StackMapFrame& frame : fallThroughs) {
    frames.addFrame(frame);
  }
  // The shift is 0 because nothing is placed before the old code.
  frames.remap(map.data(), L, 0);
  // Frames go in first, so that a failed encoding returns before the method's code is replaced.
  if (!frames.install(*classFile, *method)) {
    return false;
  }
  installRebuiltCode(codeAttribute, out.data(), L + grown, map.data(), L);
  return true;
}
