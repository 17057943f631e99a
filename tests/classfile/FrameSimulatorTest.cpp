/*
 * Tests FrameSimulator, which gives the verifier's frame at or after any instruction offset of a
 * method, using its code and its decoded StackMapTable. The main test parses fixture classes and
 * walks every instruction start forward, then backward. It compares each frame with the table's
 * own frames and with the frames an external checker dumps from ASM's Analyzer, through the text
 * form that describe produces. Hand-built classes then check frames after instructions, constant
 * loads of every pool kind, and code the simulator must refuse with a stated reason. The last
 * tests feed bad offsets, truncated real code and random bytes, where only a refusal, never a
 * crash, is expected.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>

#include "ClassBuilder.h"
#include "FrameTestSupport.h"
#include "classfile/FrameSimulator.h"

namespace {

// ---- the simulator against ASM's Analyzer on classes javac compiled ----

struct MethodFrames {
  std::vector<std::string> lines;  // by instruction ordinal; empty: unreachable
};

// "owner name descriptor" -> the Analyzer's frames, from the checker's dump.
std::map<std::string, MethodFrames> asmFrames(const std::string& directory) {
  // The dump is read line by line: an "M " line names the method whose frames follow, a line
  // starting with 'E' is skipped, and any other non-empty line is an ordinal, a space and the
  // frame text.
  std::map<std::string, MethodFrames> result;
  std::istringstream dump(runCommand(std::string(CVP_VERIFY_CLASSES) + " --dump-frames " + directory));
  // Null until the first method line, so frame lines before it are dropped.
  MethodFrames* current = nullptr;
  for (std::string line; std::getline(dump, line);) {
    if (line.compare(0, 2, "M ") == 0) {
      // operator[] creates the entry, so a method named twice keeps adding to one entry.
      current = &result[line.substr(2)];
    } else if (current != nullptr && !line.empty() && line[0] != 'E') {
      size_t space = line.find(' ');
      // std::stoi throws if the text before the space is not a number, which fails the test.
      size_t ordinal = (size_t)std::stoi(line.substr(0, space));
      // Ordinals may skip, and resizing fills the gaps with empty strings: ordinal 5 after ordinal
      // 2 leaves 3 and 4 empty.
      if (current->lines.size() <= ordinal) {
        current->lines.resize(ordinal + 1);
      }
      current->lines[ordinal] = line.substr(space + 1);
    }
  }
  return result;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// Top and the four primitive codes are the only non-references; N, class names and array
// descriptors all count as references, so any two of them match.
bool isReferenceCode(const std::string& code) {
  return code != "I" && code != "F" && code != "J" && code != "D" && code != "T";
}

// The simulator's frame and the Analyzer's agree on every stack entry and on
// every local the simulator knows. Differences that come from where types
// come from, not from following the code, are allowed: at a join the
// Analyzer merges what arrives while the verifier takes the table's declared
// type (a local out of scope is Top in the table, a reference may be
// declared as a supertype), so two references of different classes, or a
// local that the table dropped, do not count.
std::string compareFrames(const std::string& simulated, const std::string& analyzed) {
  size_t bar = simulated.find('|');
  size_t asmBar = analyzed.find('|');
  std::vector<std::string> locals = split(simulated.substr(0, bar));
  std::vector<std::string> asmLocals = split(analyzed.substr(0, asmBar));
  std::vector<std::string> stack = split(simulated.substr(bar + 1));
  std::vector<std::string> asmStack = split(analyzed.substr(asmBar + 1));
  // Stack depth must match exactly, and each stack entry must be equal unless both are references.
  if (stack.size() != asmStack.size()) {
    return "stack depth";
  }
  for (size_t i = 0; i < stack.size(); i++) {
    if (stack[i] != asmStack[i] && !(isReferenceCode(stack[i]) && isReferenceCode(asmStack[i]))) {
      return "stack entry " + std::to_string(i);
    }
  }
  // Only the simulator's locals are walked: a local it holds as Top is not checked, a local ASM
  // lacks counts as Top, and extra ASM locals are ignored. For example 'I java/lang/String | J'
  // agrees with 'I java/lang/Object T | J'.
  for (size_t i = 0; i < locals.size(); i++) {
    std::string other = i < asmLocals.size() ? asmLocals[i] : "T";
    if (locals[i] != "T" && locals[i] != other && !(isReferenceCode(locals[i]) && isReferenceCode(other))) {
      return "local entry " + std::to_string(i);
    }
  }
  // An empty string means agreement; otherwise the text names the first differing place.
  return "";
}

TEST(FrameSimulator, AgreesWithAsmAnalyzerAtEveryInstructionOfJavacClasses) {
  // An empty checker path means the checker was not built, so the test is skipped rather than
  // failed.
  if (std::string(CVP_VERIFY_CLASSES).empty()) {
    GTEST_SKIP() << "no class-file checker (libasm-java missing)";
  }
  std::map<std::string, MethodFrames> expected = asmFrames(CVP_FRAME_FIXTURES);
  ASSERT_FALSE(expected.empty());
  int methods = 0;
  int instructions = 0;
  int exactReferences = 0;
  for (const std::string& file : listClassFiles(CVP_FRAME_FIXTURES)) {
    std::unique_ptr<ClassFile> classFile = parseClass(readFile(file));
    ASSERT_TRUE(classFile);
    for (int m = 0; m < classFile->getMethods().size(); m++) {
      const MethodInfo& method = *classFile->getMethods().get(m);
      const CodeAttribute* code = method.getCodeAttribute();
      if (code == nullptr) {
        continue;
      }
      // The key has the same 'owner name descriptor' form as the dump's method lines, and exactly
      // one dumped method must match it.
      std::string key = std::string(classFile->getSignature().c_str()) + " " + method.getName().c_str() + " " +
                        method.getDescriptor().c_str();
      SCOPED_TRACE(key);
      ASSERT_EQ(1u, expected.count(key));
      const MethodFrames& analyzed = expected[key];
      std::vector<StackMapFrame> table;
      KString error;
      // The simulator is built on the decoded table, and checkAll must accept the whole method
      // before any frame is queried.
      ASSERT_TRUE(StackMapFrames::decodeMethod(*classFile, method, table, &error)) << error.c_str();
      FrameSimulator simulator(*classFile, method, table);
      ASSERT_TRUE(simulator.checkAll()) << simulator.getError().c_str();

      // Forward: one walk answers every offset in order.
      std::vector<int> offsets;
      std::vector<std::string> forward;
      size_t nextTableFrame = 0;
      // Offsets advance by instruction length, so only instruction starts are queried, and offsets
      // records them in order for the backward pass.
      for (int offset = 0; offset < code->getCodeLength();) {
        size_t ordinal = offsets.size();
        offsets.push_back(offset);
        StackMapFrame frame;
        ASSERT_TRUE(simulator.frameAt(offset, frame)) << simulator.getError().c_str();
        ASSERT_EQ(offset, frame.myOffset);
        // Table frames are expected in ascending offset order, each at an instruction start; a
        // table frame's trailing Top locals are trimmed before it is compared with the simulated
        // one.
        if (nextTableFrame < table.size() && table[nextTableFrame].myOffset == offset) {
          EXPECT_EQ(trimmed(table[nextTableFrame]), frame) << "the table's frame is the verifier's frame at " << offset;
          nextTableFrame++;
        }
        for (const VerificationType& type : frame.myStack) {
          // For an uninitialized type, myValue is the offset of the instruction that created it.
          if (type.myTag == VerificationType::UNINITIALIZED) {
            EXPECT_EQ(0xBB, code->getCode()[type.myValue]) << "uninitialized type names its new";
          }
        }
        std::string text = describe(*classFile, code->getCode(), frame);
        forward.push_back(text);
        // The ordinal indexes ASM's lines, so frames are compared instruction by instruction;
        // ordinals ASM left empty are not counted.
        if (ordinal < analyzed.lines.size() && !analyzed.lines[ordinal].empty()) {
          std::string difference = compareFrames(text, analyzed.lines[ordinal]);
          EXPECT_EQ("", difference) << "at offset " << offset << ": simulated '" << text << "', ASM '"
                                    << analyzed.lines[ordinal] << "'";
          // Exact text equality counts the frames that needed no reference allowance.
          exactReferences += text == analyzed.lines[ordinal] ? 1 : 0;
          instructions++;
        }
        // A non-positive length would stop the loop from advancing, so it ends the method's test.
        int length = FrameSimulator::instructionLength(code->getCode(), code->getCodeLength(), offset);
        ASSERT_GT(length, 0);
        offset += length;
      }
      // Every table frame must have been met on the walk.
      EXPECT_EQ(table.size(), nextTableFrame);

      // Backward: each query restarts at the nearest table frame in front.
      for (size_t i = offsets.size(); i-- > 0;) {
        StackMapFrame frame;
        ASSERT_TRUE(simulator.frameAt(offsets[i], frame)) << simulator.getError().c_str();
        EXPECT_EQ(forward[i], describe(*classFile, code->getCode(), frame)) << "at offset " << offsets[i];
      }
      methods++;
    }
  }
  // The thresholds keep the test from passing on a fixture set that is empty or too small to
  // matter.
  EXPECT_GT(methods, 20);
  EXPECT_GT(instructions, 1000);
  // The allowance for merged references is for a few joins, not the rule.
  EXPECT_GT(exactReferences, instructions * 9 / 10);
}

TEST(FrameSimulator, FrameAfterIsTheStateTheNextInstructionReceives) {
  // static long m(long a, int b) { long c = a + b; return c; }
  ClassBuilder b;
  Bytes code = {0x1E, 0x1C, 0x85, 0x61, 0x42, 0x21, 0xAD};  // lload_0 iload_2 i2l ladd lstore_3 lload_3 lreturn
  // Max stack 4 fits a long plus a widened int, and max locals 5 fits the long, int and long in
  // slots 0–1, 2 and 3–4.
  b.addMethod(0x0008, "m", "(JI)J", {b.attribute("Code", ClassBuilder::codeBody(4, 5, code))});
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  const MethodInfo& method = *classFile->getMethods().get(0);
  std::vector<StackMapFrame> none;
  FrameSimulator simulator(*classFile, method, none);
  struct Case {
    int offset;
    const char* after;
  } cases[] = {{0, "J I | J"}, {1, "J I | J I"}, {2, "J I | J J"}, {3, "J I | J"}, {4, "J I J |"}, {5, "J I J | J"}};
  for (const Case& c : cases) {
    StackMapFrame frame;
    ASSERT_TRUE(simulator.frameAfter(c.offset, frame)) << simulator.getError().c_str();
    EXPECT_EQ(c.after, describe(*classFile, code.data(), frame)) << "after " << c.offset;
  }
  StackMapFrame frame;
  // Offset 6 is the last instruction, which does not fall through, so there is no state after it.
  EXPECT_FALSE(simulator.frameAfter(6, frame)) << "a return falls through to nothing";
}

// ---- constants of every kind, built by hand (javac emits no condy) ----

TEST(FrameSimulator, LoadsConstantsOfEveryKind) {
  ClassBuilder b;
  // Each pool entry is made with its class-file tag; the dynamic entries use bootstrap index 0,
  // and the type each one pushes follows the descriptor of its name-and-type.
  int integer = b.integer(7);
  int floating = b.entry(4, {0x3F, 0x80, 0, 0});
  int text = b.string("text");
  int type = b.cls("p/Other");
  int arrayType = b.cls("[Ljava/lang/String;");
  int methodType = b.entry(16, ByteWriter().u2(b.utf8("(I)V")).bytes);
  int handle = b.entry(15, ByteWriter().u1(6).u2(b.methodRef("p/Other", "run", "()V")).bytes);
  int dynamicText = b.entry(17, ByteWriter().u2(0).u2(b.nameAndType("c", "Ljava/util/List;")).bytes);
  int dynamicLong = b.entry(17, ByteWriter().u2(0).u2(b.nameAndType("d", "J")).bytes);
  int dynamicArray = b.entry(17, ByteWriter().u2(0).u2(b.nameAndType("e", "[[I")).bytes);
  int longValue = b.longConstant(0, 5);
  int doubleValue = b.entry(6, {0x40, 0, 0, 0, 0, 0, 0, 0}, 2);
  // Twelve loads, then a return: six loads use a one-byte index written with u1 and six a two-byte
  // index written with u2.
  Bytes code = ByteWriter()
                   .u1(0x12).u1(integer).u1(0x12).u1(floating).u1(0x13).u2(text).u1(0x13).u2(type)
                   .u1(0x13).u2(arrayType).u1(0x12).u1(methodType).u1(0x12).u1(handle).u1(0x12).u1(dynamicText)
                   .u1(0x14).u2(dynamicLong).u1(0x12).u1(dynamicArray).u1(0x14).u2(longValue)
                   .u1(0x14).u2(doubleValue).u1(0xB1)
                   .bytes;
  // Max stack 20 covers the twelve entries, three of them two slots wide, 15 slots in all.
  b.addMethod(0x0008, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(20, 0, code))});
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  ASSERT_TRUE(classFile);
  std::vector<StackMapFrame> none;
  FrameSimulator simulator(*classFile, *classFile->getMethods().get(0), none);
  StackMapFrame frame;
  // The last byte is the return, so the frame at it holds the stack after all twelve loads.
  ASSERT_TRUE(simulator.frameAt((int)code.size() - 1, frame)) << simulator.getError().c_str();
  // A class constant pushes java/lang/Class whether it names a class or an array type.
  EXPECT_EQ(
      "| I F java/lang/String java/lang/Class java/lang/Class java/lang/invoke/MethodType "
      "java/lang/invoke/MethodHandle java/util/List J [[I J D",
      describe(*classFile, code.data(), frame));
  // checkAll runs here on the same simulator that already answered frameAt.
  EXPECT_TRUE(simulator.checkAll()) << simulator.getError().c_str();
}

// ---- code the simulator must refuse, with the reason ----

struct Refusal {
  // name labels the trace; reason only has to occur somewhere in the simulator's error text.
  const char* name;
  Bytes code;
  int maxStack;
  int maxLocals;
  // Table frames handed to the simulator as if decoded; empty means no table.
  std::vector<StackMapFrame> frames;
  const char* reason;
};

TEST(FrameSimulator, RefusesCodeItCannotFollow) {
  // Builds a one-frame table with no locals and the given stack at the offset.
  auto frameAt = [](int offset, std::vector<VerificationType> stack) {
    StackMapFrame frame;
    frame.myOffset = offset;
    frame.myStack = stack;
    return std::vector<StackMapFrame>{frame};
  };
  VerificationType integer = VerificationType::simple(VerificationType::INTEGER);
  // Each row is code, max stack, max locals, table frames and the expected reason; the case name
  // says what the code does.
  std::vector<Refusal> cases = {
      {"jsr", {0xA8, 0, 3, 0xB1}, 2, 2, {}, "jsr or ret"},
      {"undefined opcode", {0xCB, 0xB1}, 2, 2, {}, "undefined opcode"},
      {"breakpoint", {0xCA, 0xB1}, 2, 2, {}, "undefined opcode"},
      {"float into iadd", {0x0B, 0x04, 0x60, 0x57, 0xB1}, 2, 2, {}, "expected type"},
      {"stack past max", {0x04, 0x04, 0x04, 0xB1}, 2, 2, {}, "overflow"},
      {"pop of nothing", {0x57, 0xB1}, 2, 2, {}, "underflow"},
      {"pop of half a long", {0x0A, 0x57, 0x57, 0xB1}, 2, 2, {}, "pop of half"},
      {"dup of a long", {0x0A, 0x59, 0xB1}, 4, 2, {}, "splits"},
      {"aload of an int", {0x04, 0x3B, 0x2A, 0xB1}, 2, 2, {}, "no reference"},
      {"lload of a long's second slot", {0x0A, 0x40, 0x20, 0xB1}, 4, 4, {}, "another type"},
      {"store past max locals", {0x04, 0x36, 5, 0xB1}, 2, 2, {}, "past the method's locals"},
      {"no frame after goto", {0xA7, 0, 4, 0x00, 0xB1}, 2, 2, {}, "no frame after an unconditional jump"},
      {"frame inside an instruction", {0x10, 5, 0x57, 0xB1}, 2, 2, frameAt(1, {}), "not at an instruction start"},
      {"frame refuses the stack", {0x04, 0x00, 0x57, 0xB1}, 2, 2, frameAt(1, {}), "does not accept the stack"},
      {"frame wants a float", {0x04, 0x57, 0x04, 0x00, 0x57, 0xB1}, 2, 2,
       frameAt(3, {VerificationType::simple(VerificationType::FLOAT)}), "does not accept the stack"},
      {"runs off the end", {0x04, 0x57}, 2, 2, {}, "runs off its end"},
      {"cut sipush", {0x11, 0}, 2, 2, {}, "ends inside an instruction"},
      {"cut tableswitch", {0x03, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 2, 2, {},
       "ends inside an instruction"},
      {"tableswitch low above high", {0x03, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 2, 2, {},
       "low above high"},
      {"lookupswitch of a negative count", {0x03, 0xAB, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 2, 2, {},
       "negative count"},
      {"wide before nop", {0xC4, 0x00, 0, 0, 0xB1}, 2, 2, {}, "cannot widen"},
      {"iinc of a float", {0x0B, 0x38, 0, 0x84, 0, 1, 0xB1}, 2, 2, {}, "holds no int"},
      {"frame locals past max", {0xA7, 0, 3, 0xB1}, 2, 1,
       [&] {
         // Two int locals declared where the method allows one.
         StackMapFrame f;
         f.myOffset = 3;
         f.myLocals = {integer, integer};
         return std::vector<StackMapFrame>{f};
       }(),
       "more locals"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    ClassBuilder b;
    b.addMethod(0x0008, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(c.maxStack, c.maxLocals, c.code))});
    std::unique_ptr<ClassFile> classFile = parseClass(b.build());
    ASSERT_TRUE(classFile);
    FrameSimulator simulator(*classFile, *classFile->getMethods().get(0), c.frames);
    EXPECT_FALSE(simulator.checkAll());
    // Only a substring of the reason is required, so the error texts may carry more detail.
    EXPECT_NE(std::string::npos, std::string(simulator.getError().c_str()).find(c.reason)) << simulator.getError().c_str();
    StackMapFrame frame;
    // After a failure even offset 0 is refused, because the simulator keeps its failed state.
    EXPECT_FALSE(simulator.frameAt(0, frame)) << "a failure is kept";
  }
}

TEST(FrameSimulator, OffsetsThatAreNoInstructionStartAreRefused) {
  ClassBuilder b;
  Bytes code = {0x11, 0x01, 0x00, 0x57, 0xB1};  // sipush 256, pop, return
  b.addMethod(0x0008, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 0, code))});
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  std::vector<StackMapFrame> none;
  // Offsets 1 and 2 fall inside the sipush, -1 is negative, 5 equals the code length and 100 is
  // past it; each gets a fresh simulator so no failure carries into the next offset.
  for (int offset : {1, 2, -1, 5, 100}) {
    FrameSimulator simulator(*classFile, *classFile->getMethods().get(0), none);
    StackMapFrame frame;
    EXPECT_FALSE(simulator.frameAt(offset, frame)) << offset;
    // A refused query leaves the simulator marked failed.
    EXPECT_TRUE(simulator.failed());
  }
}

// ---- robustness: garbage and truncated code never reads outside it ----

TEST(FrameSimulator, GarbageAndTruncatedCodeFailCleanly) {
  // A real method cut at every length, then random bytes with random
  // frames; under the sanitizers any read past the code is an error.
  std::vector<std::string> files = listClassFiles(CVP_FRAME_FIXTURES);
  ASSERT_FALSE(files.empty());
  // The file list is sorted, so the same fixture is used on each run, and its longest method's
  // code is kept.
  std::unique_ptr<ClassFile> fixture = parseClass(readFile(files[0]));
  Bytes original;
  for (int m = 0; m < fixture->getMethods().size(); m++) {
    const CodeAttribute* code = fixture->getMethods().get(m)->getCodeAttribute();
    if (code != nullptr && code->getCodeLength() > (int)original.size()) {
      original.assign(code->getCode(), code->getCode() + code->getCodeLength());
    }
  }
  // A fixed seed makes the codes, limits and frames the same on each run.
  std::mt19937 random(13);
  std::vector<Bytes> codes;
  // Cuts grow by 1 + length/16: lengths 1 to 16 one by one, then 18, 20, and so on, with steps
  // that grow as length does.
  for (size_t length = 1; length < original.size(); length += 1 + length / 16) {
    codes.push_back(Bytes(original.begin(), original.begin() + (long)length));
  }
  for (int i = 0; i < 1500; i++) {
    // Random codes are 1 to 40 bytes; every third one draws from the full byte range, the others
    // from a narrower one.
    Bytes code(1 + random() % 40);
    for (unsigned char& byte : code) {
      byte = (unsigned char)(i % 3 == 0 ? random() % 256 : random() % 202);
    }
    codes.push_back(code);
  }
  int followed = 0;
  for (size_t i = 0; i < codes.size(); i++) {
    ClassBuilder b;
    // These pool entries give random operand indices a string, a class and a method reference to
    // land on.
    b.string("s");
    b.cls("p/Other");
    b.methodRef("p/Other", "<init>", "()V");
    // Max stack 0–5 and max locals 0–7 are random, so max locals may be below the 4 slots the
    // parameters take.
    b.addMethod(0x0008, "m", "(IJLjava/lang/String;)V",
                {b.attribute("Code", ClassBuilder::codeBody((int)(random() % 6), (int)(random() % 8), codes[i]))});
    std::unique_ptr<ClassFile> classFile = parseClass(b.build());
    ASSERT_TRUE(classFile);
    std::vector<StackMapFrame> frames;
    // Frames start at offset 0–3 and step 1–9 bytes, so many land inside instructions; each gets
    // up to two random stack entries, and an uninitialized one names an offset up to 49.
    for (int offset = (int)(random() % 4); offset < (int)codes[i].size(); offset += 1 + (int)(random() % 9)) {
      StackMapFrame frame;
      frame.myOffset = offset;
      for (int n = (int)(random() % 3); n > 0; n--) {
        int tag = (int)(random() % 9);
        frame.myStack.push_back(tag == VerificationType::UNINITIALIZED ? VerificationType::uninitialized((int)(random() % 50))
                                : tag == VerificationType::OBJECT       ? VerificationType::object(0, "p/Other", 7)
                                                                        : VerificationType::simple(tag));
      }
      frames.push_back(frame);
    }
    FrameSimulator simulator(*classFile, *classFile->getMethods().get(0), frames);
    // Only the count of accepted codes is kept; what is tested is that nothing crashes or reads
    // outside the code.
    followed += simulator.checkAll() ? 1 : 0;
    for (int q = 0; q < 5; q++) {
      StackMapFrame frame;
      FrameSimulator fresh(*classFile, *classFile->getMethods().get(0), frames);
      // Each query uses a fresh simulator; frameAt's offset ranges from -1 to the code length, and
      // neither result is checked.
      fresh.frameAt((int)(random() % (codes[i].size() + 2)) - 1, frame);
      fresh.frameAfter((int)(random() % codes[i].size()), frame);
    }
  }
  // At least one code must be refused, so failures were exercised.
  EXPECT_LT(followed, (int)codes.size());
}

}  // namespace
