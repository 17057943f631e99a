/*
 * Tests the bytecode emission layer: the generator's choice between short and long instruction
 * forms, patching of nested forward branches and the exact layouts and 4-byte alignment of the
 * instrumentation templates. It also covers the instruction-length walker on valid and malformed
 * code and the remapping of branch offsets and local-variable ranges when code moves. Every check
 * compares exact bytes or values of small hand-built sequences.
 */
#include <gtest/gtest.h>

#include <vector>

#include "instrumentation/ByteCodeGenerator.h"
#include "instrumentation/CodeTemplates.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/OpCodes.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// Copies the generator's current code so that cases compare whole sequences.
Bytes bytesOf(const ByteCodeGenerator& g) { return Bytes(g.getCode(), g.getCode() + g.getCodeLength()); }

struct EmitCase {
  const char* name;
  void (*emit)(ByteCodeGenerator&);
  Bytes expected;
};

// The cases fix each emitter's thresholds. sipushExt uses one byte for -1 to 5, two bytes for -2,
// 6 and the other cases up to 127, and three bytes for 128 and -129. sipush2 pushes the low half
// and then the high half. istore needs the wide prefix from 256 up. iload always takes the operand
// form, iloadExt the short one, and a nop count of zero or below emits nothing.
TEST(ByteCodeGenerator, EmittersChooseTheirForms) {
  const EmitCase cases[] = {
      {"sipushExt 5", [](ByteCodeGenerator& g) { g.sipushExt(5); }, {0x08}},
      {"sipushExt 6", [](ByteCodeGenerator& g) { g.sipushExt(6); }, {0x10, 0x06}},
      {"sipushExt -1", [](ByteCodeGenerator& g) { g.sipushExt(-1); }, {0x02}},
      {"sipushExt -2", [](ByteCodeGenerator& g) { g.sipushExt(-2); }, {0x10, 0xFE}},
      {"sipushExt 128", [](ByteCodeGenerator& g) { g.sipushExt(128); }, {0x11, 0x00, 0x80}},
      {"sipushExt -129", [](ByteCodeGenerator& g) { g.sipushExt(-129); }, {0x11, 0xFF, 0x7F}},
      {"sipush2 0x10002", [](ByteCodeGenerator& g) { g.sipush2(0x10002); }, {0x11, 0x00, 0x02, 0x11, 0x00, 0x01}},
      {"sipush2 -1", [](ByteCodeGenerator& g) { g.sipush2(-1); }, {0x11, 0xFF, 0xFF, 0x11, 0xFF, 0xFF}},
      {"istore 3", [](ByteCodeGenerator& g) { g.istore(3); }, {0x3E}},
      {"istore 4", [](ByteCodeGenerator& g) { g.istore(4); }, {0x36, 0x04}},
      {"istore 255", [](ByteCodeGenerator& g) { g.istore(255); }, {0x36, 0xFF}},
      {"istore 256", [](ByteCodeGenerator& g) { g.istore(256); }, {0xC4, 0x36, 0x01, 0x00}},
      {"aload 1", [](ByteCodeGenerator& g) { g.aload(1); }, {0x2B}},
      {"aload 2", [](ByteCodeGenerator& g) { g.aload(2); }, {0x19, 0x02}},
      {"iload 3", [](ByteCodeGenerator& g) { g.iload(3); }, {0x15, 0x03}},
      {"iloadExt 3", [](ByteCodeGenerator& g) { g.iloadExt(3); }, {0x1D}},
      {"lload 3", [](ByteCodeGenerator& g) { g.lload(3); }, {0x21}},
      {"lload 4", [](ByteCodeGenerator& g) { g.lload(4); }, {0x16, 0x04}},
      {"nop 0 and -1", [](ByteCodeGenerator& g) { g.nop(0), g.nop(-1); }, {}},
      {"wide_astore 2", [](ByteCodeGenerator& g) { g.wide_astore(2); }, {0xC4, 0x3A, 0x00, 0x02}},
      {"invokespecial", [](ByteCodeGenerator& g) { g.invokespecial(0x1234); }, {0xB7, 0x12, 0x34}},
  };
  for (const EmitCase& c : cases) {
    ByteCodeGenerator g;
    c.emit(g);
    EXPECT_EQ(bytesOf(g), c.expected) << c.name;
  }
}

// ifeq_start leaves three bytes, and ifeq_end writes the distance from the ifeq to the current
// end: 10 to 20 gives 0x000A. Ends pair with starts last-in first-out, so the inner block gets 8-3
// = 5 and the outer 9-0 = 9.
TEST(ByteCodeGenerator, GuardsLandAfterTheirBlockAndNest) {
  ByteCodeGenerator g;
  g.nop(10);
  g.ifeq_start();  // at 10
  g.nop(7);
  g.ifeq_end();
  Bytes b = bytesOf(g);
  EXPECT_EQ(b[11], 0x00);
  EXPECT_EQ(b[12], 0x0A);  // 10 .. 20

  ByteCodeGenerator n;
  n.ifeq_start();  // outer at 0
  n.ifeq_start();  // inner at 3
  n.nop(2);
  n.ifeq_end();  // inner: 3 .. 8
  n.nop(1);
  n.ifeq_end();  // outer: 0 .. 9
  Bytes nb = bytesOf(n);
  EXPECT_EQ(nb[5], 5);
  EXPECT_EQ(nb[2], 9);
}

TEST(CodeTemplates, BlocksHaveTheirDeclaredLayouts) {
  unsigned char code[32];
  // Method id 0x12345: low half first, then high half.
  generateEntryCode(0x0102, 0x12345, code, 0, 0x0203, true);
  EXPECT_EQ(Bytes(code, code + 16), (Bytes{0x02, 0xC4, 0x36, 0x02, 0x03, 0x11, 0x23, 0x45, 0x11, 0x00, 0x01, 0xB8,
                                           0x01, 0x02, 0x00, 0x00}));
  // Without the switch flag the entry block has no leading bytes and is 9 bytes long.
  generateEntryCode(7, 5, code, 0, -1, false);
  EXPECT_EQ(Bytes(code, code + 9), (Bytes{0x11, 0x00, 0x05, 0x11, 0x00, 0x00, 0xB8, 0x00, 0x07}));
  // The exit block is 9 bytes padded with three zeros to 12, a multiple of 4.
  EXPECT_EQ(generateExitCode(8, 5, code, 0, true), 12);
  EXPECT_EQ(Bytes(code, code + 12), (Bytes{0x11, 0x00, 0x05, 0x11, 0x00, 0x00, 0xB8, 0x00, 0x08, 0, 0, 0}));
  generateTypeNewEndCode(9, code, 0, kTypeNewEnd, 300);
  EXPECT_EQ(Bytes(code, code + 12),
            (Bytes{0x59, 0xC4, 0x15, 0x01, 0x2C, 0xB8, 0x00, 0x09, 0xC4, 0x36, 0x01, 0x2C}));
  // Only the leading byte is code; the three zeros keep the block a multiple of 4 bytes.
  generateNewWithoutDupStartCode(code, 0, kTypeNewWithoutDup);
  EXPECT_EQ(Bytes(code, code + 4), (Bytes{0x59, 0, 0, 0}));
  EXPECT_EQ(ALLOC_ONLY_ENTRY_CODE_LENGTH(false), 0);
  // With a switch every block keeps the operand alignment.
  for (bool index : {false, true}) {
    EXPECT_EQ(ENTRY_CODE_LENGTH(true, index) % 4, 0);
  }
  EXPECT_EQ(EXIT_CODE_LENGTH(true) % 4, 0);
  EXPECT_EQ(NEWARRAY_CODE_LENGTH % 4, 0);
}

struct WalkCase {
  const char* name;
  Bytes code;
  int pc;
  int length;  // -1: unreadable
};

// At pc 3 the switch operands already start at offset 4, so there is no padding: 1 + 12 + 4 = 17.
// When high is below low there are no entries (16), and a lookupswitch with no pairs is 12. A
// count that runs past the buffer or overflows gives -1 instead of a read.
TEST(OpCodes, WalkFindsVariableLengthsAndNeverReadsPastTheEnd) {
  const WalkCase cases[] = {
      // tableswitch at 3: no padding, default at 4, low 0, high 0, one entry.
      {"tableswitch without padding", {0, 0, 0, 0xAA, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 3, 17},
      {"tableswitch high below low", {0xAA, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 1}, 0, 16},
      {"lookupswitch with no pairs", {0xAB, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 0, 12},
      {"wide iinc", {0xC4, 0x84, 0, 1, 0, 1}, 0, 6},
      {"wide iload", {0xC4, 0x15, 0, 1}, 0, 4},
      {"opcode 186", {0xBA, 0, 1, 0, 0}, 0, 5},
      {"breakpoint", {0xCA}, 0, 1},
      {"undefined opcode", {0xCB}, 0, -1},
      {"truncated switch", {0xAA, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 3}, 0, -1},
      {"huge switch count", {0xAB, 0, 0, 0, 0, 0, 0, 9, 0x7F, 0xFF, 0xFF, 0xFF}, 0, -1},
      {"wide at the end", {0xC4}, 0, -1},
      {"goto cut short", {0xA7, 0}, 0, -1},
  };
  for (const WalkCase& c : cases) {
    EXPECT_EQ(instructionLength(c.code.data(), (int)c.code.size(), c.pc), c.length) << c.name;
  }
  EXPECT_FALSE(NewOpCodeDetector::containsNewOpCode(nullptr, 0));
  EXPECT_FALSE(SwitchDetector::containsSwitch(nullptr, 0));
  // The walker skips the six-byte wide iinc as one instruction and then finds 0xC5, which counts
  // as an allocation opcode.
  Bytes multi = {0xC4, 0x84, 0, 1, 0, 1, 0xC5, 0, 1, 2, 0xB1};
  EXPECT_TRUE(NewOpCodeDetector::containsNewOpCode(multi.data(), (int)multi.size()));
  // An operand byte that looks like new is not an instruction.
  Bytes operand = {0x10, 0xBB, 0xB1};
  EXPECT_FALSE(NewOpCodeDetector::containsNewOpCode(operand.data(), (int)operand.size()));
}

// The stored offset is new target minus new branch position. 32767 fits and 32768 does not. In the
// negative case the goto moves to 32768 and its target to 0, giving -32768, which fits. The
// overflow set is non-empty exactly when the update fails.
TEST(OffsetTable, ShortOffsetsOverflowAtTheirLimits) {
  // goto at 0 forward to 3; the map moves old byte 3 to new offsets around
  // the 16-bit limit.
  struct Case {
    int newTarget;
    bool fits;
  } cases[] = {{32767, true}, {32768, false}, {-32768 + 0, true}};
  for (const Case& c : cases) {
    Bytes code = {0xA7, 0x00, 0x03, 0xB1};
    OffsetTable table;
    ASSERT_TRUE(table.record(code.data(), 4, 0, 3));
    int map[4] = {0, 1, 2, c.newTarget};
    if (c.newTarget < 0) {
      map[0] = 32768, map[1] = 32769, map[2] = 32770, map[3] = 0;
    }
    OverflowSet overflow;
    EXPECT_EQ(updateAllOffsets(&overflow, table, code.data(), map), c.fits) << c.newTarget;
    EXPECT_EQ(overflow.empty(), c.fits);
    if (c.fits) {
      EXPECT_EQ(readInt2(code.data() + 1), c.newTarget < 0 ? -32768 : c.newTarget);
    }
  }
  // A target outside the code cannot be moved.
  Bytes wild = {0xA7, 0x00, 0x09, 0xB1};
  OffsetTable table;
  // Target 9 lies outside the 4-byte code, so recording fails.
  EXPECT_FALSE(table.record(wild.data(), 4, 0, 3));
}

// A range reaching the old code end (0 to 4) takes the new code length 10. The inner range 1 to 3
// maps to 1 to 6, so its length is 5. A shift of 9 then moves starts after 0 by 9, while a range
// starting at 0 keeps its start and grows to 19.
TEST(OffsetTable, LocalVariableRangesFollowTheMap) {
  LocalVariable fromStart(0, 4, 1, 1, 0);  // to the end of old code
  LocalVariable inner(1, 2, 1, 1, 1);
  KVector<LocalVariable*> rows(2);
  rows.add(&fromStart);
  rows.add(&inner);
  int map[4] = {0, 1, 5, 6};
  patchLocalVariables2(rows, map, 4, 10);
  EXPECT_EQ(fromStart.getStartPc(), 0);
  EXPECT_EQ(fromStart.getLength(), 10);
  EXPECT_EQ(inner.getStartPc(), 1);
  EXPECT_EQ(inner.getLength(), 5);  // old end 3 -> 6
  patchLocalVariables1(rows, 9);
  EXPECT_EQ(fromStart.getStartPc(), 0);
  EXPECT_EQ(fromStart.getLength(), 19);
  EXPECT_EQ(inner.getStartPc(), 10);
}

}  // namespace
