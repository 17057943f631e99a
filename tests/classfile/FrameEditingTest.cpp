/*
 * Tests the StackMapFrames helpers that keep StackMapTable frames valid across code edits. The
 * pieces are remapping and shifting offsets, adding a local to every frame, ordered frame
 * insertion, making dead code after a widened jump verifiable, and cutting exception ranges. The
 * last test edits every method of compiled fixture classes by hand, rewriting branch offsets here.
 * It then checks the frames with FrameSimulator and the whole class with the external checker
 * named by CVP_VERIFY_CLASSES. Tests that need that checker skip when it is not configured.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ClassBuilder.h"
#include "FrameTestSupport.h"
#include "classfile/FrameSimulator.h"
#include "classfile/StackMapFrames.h"

namespace {

// Shorthand types for the expectations. J and D take two local slots, and T (Top) is the padding
// for unused slots.
const VerificationType I = VerificationType::simple(VerificationType::INTEGER);
const VerificationType J = VerificationType::simple(VerificationType::LONG);
const VerificationType D = VerificationType::simple(VerificationType::DOUBLE);
const VerificationType T = VerificationType::simple(VerificationType::TOP);

StackMapFrame frame(int offset, std::vector<VerificationType> locals, std::vector<VerificationType> stack = {}) {
  StackMapFrame result;
  result.myOffset = offset;
  result.myLocals = locals;
  result.myStack = stack;
  return result;
}

// True when no checker command was configured, so checker-based tests skip instead of failing.
bool skipWithoutChecker() {
  return std::string(CVP_VERIFY_CLASSES).empty();
}

TEST(FrameEditing, RemapMovesFramesAndUninitializedOffsetsThroughThePositionMap) {
  // Old code of 12 bytes; 4 bytes go in front of the instruction at 6 (its
  // entry keeps pointing at them, later entries move by 4).
  int map[12];
  for (int i = 0; i < 12; i++) {
    // Entries up to 6 keep their position and later ones move by 4. For example, old 7 maps to 11,
    // and old 9 maps to 13.
    map[i] = i <= 6 ? i : i + 4;
  }
  std::vector<StackMapFrame> frames = {frame(3, {I, VerificationType::uninitialized(2)}, {VerificationType::uninitialized(2)}),
                                       frame(6, {I}), frame(9, {I}, {VerificationType::uninitialized(7)})};
  // Frame offsets and uninitialized offsets both go through the map: the frame at 9 moves to 13,
  // and uninitialized(7) becomes 11.
  ASSERT_TRUE(StackMapFrames::remapFrames(frames, map, 12));
  std::vector<StackMapFrame> expected = {
      frame(3, {I, VerificationType::uninitialized(2)}, {VerificationType::uninitialized(2)}), frame(6, {I}),
      frame(13, {I}, {VerificationType::uninitialized(11)})};
  EXPECT_EQ(expected, frames);

  std::vector<StackMapFrame> outside = {frame(3, {I}), frame(12, {})};
  std::vector<StackMapFrame> before = outside;
  // Offset 12 equals the old length and has no map entry, so the whole remap is refused.
  EXPECT_FALSE(StackMapFrames::remapFrames(outside, map, 12));
  EXPECT_EQ(before, outside) << "a refused map changes nothing";
  outside = {frame(3, {VerificationType::uninitialized(40)})};
  // An uninitialized offset outside the map is refused just like a frame offset.
  EXPECT_FALSE(StackMapFrames::remapFrames(outside, map, 12));

  std::vector<StackMapFrame> shifted = {frame(0, {I}, {VerificationType::uninitialized(0)})};
  // Shifting moves uninitialized offsets together with the frame offset.
  StackMapFrames::shiftFrames(shifted, 9);
  EXPECT_EQ(std::vector<StackMapFrame>{frame(9, {I}, {VerificationType::uninitialized(9)})}, shifted);
}

// The same slot and type go into every frame. The second frame has no locals, so it always ends up
// padded with slot Tops before the new type.
TEST(FrameEditing, AddLocalPadsWithTopAndRespectsTwoSlotValues) {
  struct Case {
    const char* name;
    std::vector<VerificationType> locals;
    int slot;
    VerificationType type;
    bool accepted;
    std::vector<VerificationType> result;
  } cases[] = {
      {"past the end", {I}, 3, I, true, {I, T, T, I}},
      {"right after a long", {J}, 2, I, true, {J, I}},
      {"inside a long", {J}, 1, I, false, {}},
      {"over a Top", {I, T, I}, 1, I, true, {I, I, I}},
      {"long over two Tops", {I, T, T}, 1, J, true, {I, J}},
      {"long over Top and a value", {I, T, I}, 1, D, false, {}},
      {"over a value", {I, I}, 1, I, false, {}},
      {"at slot 0 of nothing", {}, 0, D, true, {D}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StackMapFrame> frames = {frame(4, c.locals), frame(8, {}, {I})};
    std::vector<StackMapFrame> before = frames;
    ASSERT_EQ(c.accepted, StackMapFrames::addLocal(frames, c.slot, c.type));
    if (!c.accepted) {
      EXPECT_EQ(before, frames) << "a refusal leaves every frame as it was";
      continue;
    }
    EXPECT_EQ(c.result, frames[0].myLocals);
    std::vector<VerificationType> padded(c.slot, T);
    padded.push_back(c.type);
    EXPECT_EQ(padded, frames[1].myLocals);
  }
}

// Frames stay sorted by offset, and a frame at an existing offset replaces the old one: 10 {}
// becomes 10 {J}.
TEST(FrameEditing, InsertFrameKeepsOffsetsOrderedAndReplacesTheSameOffset) {
  std::vector<StackMapFrame> frames = {frame(2, {}), frame(10, {})};
  StackMapFrames::insertFrame(frames, frame(5, {I}));
  StackMapFrames::insertFrame(frames, frame(0, {}));
  StackMapFrames::insertFrame(frames, frame(12, {}));
  StackMapFrames::insertFrame(frames, frame(10, {J}));
  std::vector<StackMapFrame> expected = {frame(0, {}), frame(2, {}), frame(5, {I}), frame(10, {J}), frame(12, {})};
  EXPECT_EQ(expected, frames);
}

// static int m(int x) with a goto widened the way jump widening does it: a
// goto_w and two dead nops after it, inside a try range whose handler needs
// local 0 to be an int.
struct WidenedGoto {
  std::unique_ptr<ClassFile> classFile;
  std::vector<StackMapFrame> frames;

  explicit WidenedGoto(const char* name = "p/Sample") {
    ClassBuilder b;
    b.thisName = name;
    Bytes code = {0x1A, 0x99, 0x00, 0x0B, 0x04, 0xC8, 0x00, 0x00, 0x00, 0x08,
                  0x00, 0x00, 0x05, 0xAC, 0x57, 0x06, 0xAC};
    // One row from 4 to 12 with handler 14 covers the dead bytes at 10 and 11. The handler's frame
    // at 14 requires local 0 to be an int.
    Bytes row = ByteWriter().u2(4).u2(12).u2(14).u2(0).bytes;
    b.addMethod(0x0009, "m", "(I)I", {b.attribute("Code", ClassBuilder::codeBody(2, 1, code, {row}))});
    classFile = parseClass(b.build());
    // The hand-written frames the method needs, at offsets 12, 13 and 14, with none at 10 for the
    // dead bytes.
    frames = {frame(12, {I}), frame(13, {I}, {I}), frame(14, {I}, {VerificationType::object(0, "java/lang/Throwable", 19)})};
  }
  MethodInfo& method() { return *classFile->getMethods().get(0); }
  CodeAttribute& code() { return *method().getCodeAttribute(); }
  // Installs the current frames into the method before writing, so each call writes the frames as
  // they stand.
  Bytes write() {
    EXPECT_TRUE(StackMapFrames::installFrames(*classFile, method(), frames));
    return writeClass(*classFile);
  }
};

TEST(FrameEditing, DeadCodeAfterAWidenedJumpVerifiesOnceFilled) {
  if (skipWithoutChecker()) {
    GTEST_SKIP() << "no class-file checker (libasm-java missing)";
  }
  {
    WidenedGoto plain;
    // Without a frame for offset 10 the checker reports a VerifyError.
    EXPECT_NE(std::string::npos, verifyClass(plain.write()).find("VerifyError")) << "dead code needs a frame";
  }
  {
    WidenedGoto filledOnly;
    CodeAttribute& code = filledOnly.code();
    Bytes bytes(code.getCode(), code.getCode() + code.getCodeLength());
    // fillDeadCode rewrites only the copied bytes in [10, 12) and adds frames; the code is then
    // stored back with setCode.
    ASSERT_TRUE(StackMapFrames::fillDeadCode(bytes.data(), (int)bytes.size(), 10, 12, filledOnly.frames));
    code.setCode(bytes.data(), (int)bytes.size());
    EXPECT_NE(std::string::npos, verifyClass(filledOnly.write()).find("VerifyError"))
        << "the handler's frame refuses the dead code's empty locals";
  }
  WidenedGoto fixed;
  // makeDeadCodeVerifiable also trims the exception row to end at 10, so the dead range leaves the
  // try range.
  ASSERT_TRUE(StackMapFrames::makeDeadCodeVerifiable(fixed.code(), 10, 12, fixed.frames));
  EXPECT_EQ(0x00, fixed.code().getCode()[10]);
  EXPECT_EQ(0xBF, fixed.code().getCode()[11]);
  ASSERT_EQ(4u, fixed.frames.size());
  // The new frame at 10 has no locals and a Throwable on the stack, and it comes first of the four
  // frames.
  EXPECT_EQ(frame(10, {}, {VerificationType::object(0, "java/lang/Throwable", 19)}), fixed.frames[0]);
  ASSERT_EQ(1, fixed.code().getExceptionTable().size());
  EXPECT_EQ(4, fixed.code().getExceptionTable().get(0)->getStartPc());
  EXPECT_EQ(10, fixed.code().getExceptionTable().get(0)->getEndPc());
  EXPECT_EQ("", verifyClass(fixed.write()));

  WidenedGoto refused;
  // An empty range (12, 12) and a range ending past the 17-byte code (15, 18) are both refused.
  EXPECT_FALSE(StackMapFrames::makeDeadCodeVerifiable(refused.code(), 12, 12, refused.frames));
  EXPECT_FALSE(StackMapFrames::makeDeadCodeVerifiable(refused.code(), 15, 18, refused.frames));
}

TEST(FrameEditing, BootCheckVerifiesJavaClassesInsideTheirModule) {
  // The JVM defines java.* classes only in the boot loader: the checker
  // patches them into their module, and must still catch a bad frame there.
  if (skipWithoutChecker()) {
    GTEST_SKIP() << "no class-file checker (libasm-java missing)";
  }
  char root[] = "/tmp/cvp-boot-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(root));
  std::string package = std::string(root) + "/java.sql/java/sql";
  // The class files go under a java.sql module directory, matching their java/sql package.
  ASSERT_EQ("", runCommand("mkdir -p " + package));
  WidenedGoto broken("java/sql/CvpBroken");
  WidenedGoto fixed("java/sql/CvpFixed");
  ASSERT_TRUE(StackMapFrames::makeDeadCodeVerifiable(fixed.code(), 10, 12, fixed.frames));
  for (auto& entry : {std::make_pair("CvpBroken", broken.write()), std::make_pair("CvpFixed", fixed.write())}) {
    std::ofstream out(package + "/" + entry.first + ".class", std::ios::binary);
    out.write((const char*)entry.second.data(), (std::streamsize)entry.second.size());
  }
  int status = 0;
  // The exit status is read through status, and stderr is merged so the failure lines appear in
  // output.
  std::string output = runCommand(std::string(CVP_VERIFY_CLASSES) + " --boot --quiet " + root + " 2>&1", &status);
  // The temporary tree is removed before the expectations run.
  runCommand(std::string("rm -rf ") + root);
  EXPECT_EQ(1, status) << output;
  EXPECT_NE(std::string::npos, output.find("JVM FAIL java/sql/CvpBroken: java.lang.VerifyError")) << output;
  EXPECT_EQ(std::string::npos, output.find("CvpFixed")) << output;
  // Two classes are checked, and only the broken one is counted as a JVM failure.
  EXPECT_NE(std::string::npos, output.find("checked 2 classes: 0 asm failures, 1 jvm failures, 0 unresolved, 0 skipped"))
      << output;
}

TEST(FrameEditing, ExceptionRangeCutSplitsRowsAroundIt) {
  ClassBuilder b;
  Bytes code(20, 0x00);
  code.back() = 0xB1;
  std::vector<Bytes> rows = {ByteWriter().u2(0).u2(18).u2(19).u2(0).bytes,   // split in two
                             ByteWriter().u2(6).u2(8).u2(19).u2(0).bytes,    // inside: gone
                             ByteWriter().u2(8).u2(12).u2(19).u2(0).bytes,   // end cut
                             ByteWriter().u2(12).u2(16).u2(19).u2(0).bytes}; // untouched
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 0, code, rows))});
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  CodeAttribute& attribute = *classFile->getMethods().get(0)->getCodeAttribute();
  // Cutting [5, 10) splits (0, 18) into (0, 5) and (10, 18), and drops (6, 8), which lies wholly
  // inside. It moves the start of (8, 12) to 10 and leaves (12, 16) as it was.
  attribute.removeExceptionRange(5, 10);
  std::vector<std::pair<int, int>> ranges;
  for (int i = 0; i < attribute.getExceptionTable().size(); i++) {
    ranges.emplace_back(attribute.getExceptionTable().get(i)->getStartPc(), attribute.getExceptionTable().get(i)->getEndPc());
  }
  // The pieces of a split row stay next to each other, so four rows remain: one removed and one
  // added.
  std::vector<std::pair<int, int>> expected = {{0, 5}, {10, 18}, {10, 12}, {12, 16}};
  EXPECT_EQ(expected, ranges);
  // The attribute keeps its length right: the class writes and reads back.
  std::unique_ptr<ClassFile> again = parseClass(writeClass(*classFile));
  EXPECT_EQ(4, again->getMethods().get(0)->getCodeAttribute()->getExceptionTable().size());
}

// ---- edits of javac's methods, checked by ASM and by the JVM ----

bool isBranch(int opcode) {
  // The opcodes whose operand is a signed 16-bit offset from the instruction; editMethod rewrites
  // these.
  return (opcode >= 0x99 && opcode <= 0xA8) || opcode == 0xC6 || opcode == 0xC7;
}

// Stores the low 16 bits big-endian.
void writeS2(unsigned char* p, int value) {
  p[0] = (unsigned char)(value >> 8);
  p[1] = (unsigned char)value;
}

// Reads a big-endian 32-bit value as a signed int.
int readS4(const unsigned char* p) {
  return (int)(((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | p[3]);
}

void writeS4(unsigned char* p, int value) {
  writeS2(p, value >> 16);
  writeS2(p + 2, value);
}

// Four nops in front of every return instruction, the way an exit block
// goes in: a branch to the return lands on the new code. Then a four-byte
// entry block that sets a new int local. Frames follow through remapFrames,
// shiftFrames and addLocal; branch offsets are recomputed here.
bool editMethod(ClassFile& classFile, MethodInfo& method) {
  CodeAttribute& code = *method.getCodeAttribute();
  int length = code.getCodeLength();
  const unsigned char* old = code.getCode();
  std::vector<int> map((size_t)length);
  std::vector<bool> isReturn((size_t)length, false);
  int shift = 0;
  // First pass: map[pc] gives each old byte its new position. Every earlier return adds 4 to it. A
  // return's own entry points at the inserted nops, so branches to it reach them: for a return at
  // 3, map[3] = 3 and the next instruction, 4, maps to 8.
  for (int pc = 0; pc < length;) {
    int size = FrameSimulator::instructionLength(old, length, pc);
    // instructionLength returns 0 for code it cannot size, and the edit is then refused.
    if (size == 0) {
      return false;
    }
    isReturn[(size_t)pc] = old[pc] >= 0xAC && old[pc] <= 0xB1;
    for (int i = pc; i < pc + size; i++) {
      map[(size_t)i] = i + shift + (i > pc && isReturn[(size_t)pc] ? 4 : 0);
    }
    shift += isReturn[(size_t)pc] ? 4 : 0;
    pc += size;
  }
  int newLength = length + shift;
  // Zero-filled, so the gaps in front of returns end up as nop bytes.
  std::vector<unsigned char> body((size_t)newLength, 0x00);
  for (int pc = 0; pc < length;) {
    int size = FrameSimulator::instructionLength(old, length, pc);
    // A return's own bytes go 4 past its map entry, after the nops.
    int at = map[(size_t)pc] + (isReturn[(size_t)pc] ? 4 : 0);
    std::copy(old + pc, old + pc + size, body.begin() + at);
    int opcode = old[pc];
    // New relative offset: the new position of the old target minus this instruction's new
    // position.
    auto target = [&](int offset) { return map[(size_t)(pc + offset)] - at; };
    if (isBranch(opcode)) {
      int offset = target((short)((old[pc + 1] << 8) | old[pc + 2]));
      // A rewritten offset that no longer fits 16 bits refuses the edit.
      if (offset < -32768 || offset > 32767) {
        return false;
      }
      writeS2(&body[(size_t)at + 1], offset);
    } else if (opcode == 0xC8) {
      writeS4(&body[(size_t)at + 1], target(readS4(old + pc + 1)));
    } else if (opcode == 0xAA || opcode == 0xAB) {
      // Switch operands start after 0 to 3 padding bytes that depend on pc % 4. If the new
      // position had a different alignment, the padding, and so the instruction length, would
      // change.
      int operands = 1 + (3 - pc % 4);
      if ((at + 1) % 4 != (pc + 1) % 4) {
        return false;
      }
      writeS4(&body[(size_t)(at + operands)], target(readS4(old + pc + operands)));
      // tableswitch keeps low and high at +4 and +8, with high - low + 1 jump offsets from +12.
      // lookupswitch keeps its pair count at +4, then 8-byte pairs whose offset is the second
      // half, at +12 + 8e.
      int entries = opcode == 0xAA ? readS4(old + pc + operands + 8) - readS4(old + pc + operands + 4) + 1
                                   : readS4(old + pc + operands + 4);
      for (int e = 0; e < entries; e++) {
        int position = opcode == 0xAA ? operands + 12 + 4 * e : operands + 12 + 8 * e;
        writeS4(&body[(size_t)(at + position)], target(readS4(old + pc + position)));
      }
    }
    pc += size;
  }
  std::vector<StackMapFrame> frames;
  KString error;
  // Frames are decoded from the unchanged method and remapped against the old length, before
  // setCode replaces the code.
  if (!StackMapFrames::decodeMethod(classFile, method, frames, &error) ||
      !StackMapFrames::remapFrames(frames, map.data(), length)) {
    return false;
  }
  code.setCode(body.data(), newLength);
  // The map form needs the new code already set, since ends at the old length map to the new
  // length.
  code.shiftExceptionTableAndLineNumbers(map.data(), length);

  // The entry block: iconst_m1, istore <new local>, nop.
  int local = code.getMaxLocals();
  if (local > 255) {
    return false;
  }
  // A nop pads the block to 4 bytes, so every position moves by 4 and switch padding stays
  // aligned.
  std::vector<unsigned char> entered = {0x02, 0x36, (unsigned char)local, 0x00};
  entered.insert(entered.end(), body.begin(), body.end());
  code.setCode(entered.data(), (int)entered.size());
  // Everything moves by the 4-byte entry block, which is why the frames shift by 4 too.
  code.shiftExceptionTableAndLineNumbers(4);
  code.incMaxLocalsCount(1);
  // Room for the single int that iconst_m1 pushes.
  code.ensureStackCapacity(1);
  StackMapFrames::shiftFrames(frames, 4);
  // The local is stored before the first frame, so every frame gets it as an int.
  if (!StackMapFrames::addLocal(frames, local, I)) {
    return false;
  }
  return StackMapFrames::installFrames(classFile, method, frames);
}

TEST(FrameEditing, EditedJavacMethodsKeepFramesTheVerifierAccepts) {
  if (skipWithoutChecker()) {
    GTEST_SKIP() << "no class-file checker (libasm-java missing)";
  }
  int edited = 0;
  for (const std::string& file : listClassFiles(CVP_FRAME_FIXTURES)) {
    SCOPED_TRACE(file);
    std::unique_ptr<ClassFile> classFile = parseClass(readFile(file));
    for (int m = 0; m < classFile->getMethods().size(); m++) {
      MethodInfo& method = *classFile->getMethods().get(m);
      // Methods without code are skipped, as are those whose next local would not fit a one-byte
      // istore index.
      if (method.getCodeAttribute() == nullptr || method.getCodeAttribute()->getMaxLocals() > 255) {
        continue;
      }
      ASSERT_TRUE(editMethod(*classFile, method)) << method.getName().c_str();
      std::vector<StackMapFrame> frames;
      // Frames are decoded again from the installed table, so the simulator checks what will
      // actually be written.
      ASSERT_TRUE(StackMapFrames::decodeMethod(*classFile, method, frames, nullptr));
      FrameSimulator simulator(*classFile, method, frames);
      EXPECT_TRUE(simulator.checkAll()) << method.getName().c_str() << ": " << simulator.getError().c_str();
      edited++;
    }
    EXPECT_EQ("", verifyClass(writeClass(*classFile)));
  }
  // More than 20 edited methods shows that the fixtures were found and used.
  EXPECT_GT(edited, 20);
}

}  // namespace
