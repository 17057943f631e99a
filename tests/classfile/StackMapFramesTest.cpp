/*
 * Checks that a method's StackMapTable can be decoded into frames and encoded back to the same
 * bytes. FrameFixture builds a class with one method whose Code attribute carries a given table
 * body. It serializes that class and parses it again, so each test starts from a parsed ClassFile.
 * The tests compare decoding with the expected frames and encoding with the original bytes. They
 * also cover the frame derived from a method's descriptor and flags, the rejection of malformed
 * tables, and the round trip through decodeMethod, an offset shift, installFrames and writeClass.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/StackMapFrames.h"

namespace {

// The table body comes from a callback because it may need the pool index of the java/lang/Object
// Class entry, which exists only once the builder has added it.
struct FrameFixture {
  Bytes table;
  std::unique_ptr<ClassFile> classFile;
  // Kept so a test can check that a decoded Object local carries this pool index.
  int objectIndex = 0;

  // Method m(JLjava/lang/String;)V of p/Sample with the given table body
  // (a function of the java/lang/Object Class index).
  explicit FrameFixture(Bytes (*makeTable)(int objectIndex), const char* name = "m", int flags = 1) {
    ClassBuilder b;
    objectIndex = b.cls("java/lang/Object");
    table = makeTable(objectIndex);
    // A zero-filled code array of 200 bytes, so every frame offset used here lies inside the code:
    // 183 at most, or 191 after the shift in DecodeMoveAndInstall.
    Bytes code(200, 0);
    b.addMethod(flags, name, "(JLjava/lang/String;)V",
                {b.attribute("Code", ClassBuilder::codeBody(4, 6, code, {}, {b.attribute("StackMapTable", table)}))});
    KVector<unsigned char> input = b.buildVector();
    DataInput in(input);
    KString error;
    classFile.reset(ClassFile::parse(in, &error));
    EXPECT_TRUE(classFile) << error.c_str();
  }
  const MethodInfo& method() { return *classFile->getMethods().get(0); }
};

// One frame of every form the format has.
Bytes everyForm(int objectIndex) {
  // The leading u2 is the frame count. The first frame's offset is its delta, and each later one
  // is the previous offset + delta + 1: 3, 3+1+1=5, 5+2+1=8, 8+0+1=9, 9+100+1=110, 110+70+1=181,
  // 181+1+1=183. The type tags used are 1 Integer, 7 Object with a pool index, 8 Uninitialized
  // with a code offset, 0 Top, 5 Null and 3 Double.
  return ByteWriter()
      .u2(7)
      .u1(3)  // same, offset 3
      .u1(64 + 1)
      .u1(1)  // same_locals_1_stack_item Integer, offset 5
      .u1(253)
      .u2(2)
      .u1(1)
      .u1(7)
      .u2(objectIndex)  // append Integer, Object, offset 8
      .u1(250)
      .u2(0)  // chop 1, offset 9
      .u1(251)
      .u2(100)  // same_frame_extended, offset 110
      .u1(247)
      .u2(70)
      .u1(8)
      .u2(3)  // same_locals_1_stack_item_extended Uninitialized(3), offset 181
      .u1(255)
      .u2(1)
      .u2(2)
      .u1(0)
      .u1(5)
      .u2(1)
      .u1(3)  // full [Top, Null] [Double], offset 183
      .bytes;
}

VerificationType named(const char* name) {
  return VerificationType::object(0, name, (int)strlen(name));
}

}  // namespace

TEST(StackMapFrames, DecodesEveryFormAndEncodesTheSameBytes) {
  FrameFixture f(everyForm);
  std::vector<StackMapFrame> frames;
  KString error;
  ASSERT_TRUE(StackMapFrames::decode(*f.classFile, f.method(), f.table.data(), (int)f.table.size(), frames, &error))
      << error.c_str();
  ASSERT_EQ(7u, frames.size());
  const VerificationType self = named("p/Sample");
  const VerificationType longType = VerificationType::simple(VerificationType::LONG);
  const VerificationType string = named("java/lang/String");
  const VerificationType integer = VerificationType::simple(VerificationType::INTEGER);
  const VerificationType object = named("java/lang/Object");
  // The implicit locals of the instance method: this, then one entry per parameter. The long is a
  // single entry here, so there are three entries, not four.
  std::vector<VerificationType> initial = {self, longType, string};

  EXPECT_EQ(3, frames[0].myOffset);
  EXPECT_EQ(initial, frames[0].myLocals);
  EXPECT_TRUE(frames[0].myStack.empty());
  EXPECT_EQ(5, frames[1].myOffset);
  EXPECT_EQ(std::vector<VerificationType>{integer}, frames[1].myStack);
  // Append 253 adds 253-251 = 2 locals to the three inherited ones, and chop 250 then removes
  // 251-250 = 1 of them.
  EXPECT_EQ(8, frames[2].myOffset);
  EXPECT_EQ((std::vector<VerificationType>{self, longType, string, integer, object}), frames[2].myLocals);
  EXPECT_EQ(f.objectIndex, frames[2].myLocals[4].myValue);
  EXPECT_EQ(9, frames[3].myOffset);
  EXPECT_EQ((std::vector<VerificationType>{self, longType, string, integer}), frames[3].myLocals);
  EXPECT_EQ(110, frames[4].myOffset);
  EXPECT_EQ(181, frames[5].myOffset);
  // Tag 8 holds a code offset, here 3, rather than a pool index.
  EXPECT_EQ(std::vector<VerificationType>{VerificationType::uninitialized(3)}, frames[5].myStack);
  EXPECT_EQ(183, frames[6].myOffset);
  EXPECT_EQ((std::vector<VerificationType>{VerificationType::simple(VerificationType::TOP),
                                           VerificationType::simple(VerificationType::NULL_TYPE)}),
            frames[6].myLocals);
  EXPECT_EQ(std::vector<VerificationType>{VerificationType::simple(VerificationType::DOUBLE)}, frames[6].myStack);

  KVector<unsigned char> encoded(64);
  ASSERT_TRUE(StackMapFrames::encode(*f.classFile, f.method(), frames, encoded));
  // For this table the encoder must pick the same frame form the table used at every step, or the
  // bytes would differ.
  EXPECT_EQ(f.table, toBytes(encoded));
}

TEST(StackMapFrames, InitialFrames) {
  struct Case {
    const char* thisName;
    const char* methodName;
    int flags;
    size_t locals;
    int firstTag;
  } cases[] = {
      {"p/Sample", "<init>", 1, 3, VerificationType::UNINITIALIZED_THIS},
      {"java/lang/Object", "<init>", 1, 3, VerificationType::OBJECT},
      {"p/Sample", "m", 1, 3, VerificationType::OBJECT},
      {"p/Sample", "m", 9, 2, VerificationType::LONG},
  };
  // Constructors of any class but java/lang/Object start with UNINITIALIZED_THIS. Object's own
  // constructor and plain methods start with this as OBJECT. Flags 9 (public and static) drop
  // this, which leaves two locals led by the long.
  for (const Case& c : cases) {
    ClassBuilder b;
    b.thisName = c.thisName;
    b.addMethod(c.flags, c.methodName, "(JLjava/lang/String;)V");
    KVector<unsigned char> input = b.buildVector();
    DataInput in(input);
    std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, nullptr));
    ASSERT_TRUE(classFile);
    StackMapFrame frame;
    StackMapFrames::initialFrame(*classFile, *classFile->getMethods().get(0), frame);
    ASSERT_EQ(c.locals, frame.myLocals.size()) << c.thisName << c.methodName;
    EXPECT_EQ(c.firstTag, frame.myLocals[0].myTag) << c.thisName << c.methodName;
  }
}

// In the chop case a full frame declares one Integer local, then chop 248 removes 251-248 = 3. The
// other cases: 128 falls in the reserved range 128..246, tag 9 is past 8, a count of 2 comes with
// only one frame, and a count of 1 comes with a trailing byte.
TEST(StackMapFrames, MalformedTablesAreRejected) {
  struct Case {
    const char* name;
    Bytes table;
    const char* failure;
  } cases[] = {
      {"reserved type", ByteWriter().u2(1).u1(128).bytes, "reserved"},
      {"chop past the locals", ByteWriter().u2(2).u1(255).u2(0).u2(1).u1(1).u2(0).u1(248).u2(0).bytes, "chop"},
      {"unknown verification tag", ByteWriter().u2(1).u1(64).u1(9).bytes, "verification type"},
      {"Object naming a Utf8", ByteWriter().u2(1).u1(64).u1(7).u2(1).bytes, "Class entry"},
      {"ends early", ByteWriter().u2(2).u1(0).bytes, "ends early"},
      {"bytes left over", ByteWriter().u2(1).u1(0).u1(0).bytes, "left after"},
  };
  for (const Case& c : cases) {
    // Static so that a captureless lambda, which converts to the function pointer FrameFixture
    // takes, can still reach the current case's bytes.
    static Bytes theTable;
    theTable = c.table;
    FrameFixture f([](int) { return theTable; });
    std::vector<StackMapFrame> frames;
    KString error;
    // The class parses (the table is raw); decoding it fails.
    EXPECT_FALSE(StackMapFrames::decode(*f.classFile, f.method(), f.table.data(), (int)f.table.size(), frames, &error))
        << c.name;
    EXPECT_NE(std::string::npos, std::string(error.c_str()).find(c.failure)) << c.name << ": " << error.c_str();
  }
}

TEST(StackMapFrames, EncoderAddsClassEntriesForNamedTypesAndRejectsDisorder) {
  // An empty table (frame count 0), so the test builds its frame from initialFrame.
  FrameFixture f([](int) { return ByteWriter().u2(0).bytes; });
  StackMapFrame frame;
  StackMapFrames::initialFrame(*f.classFile, f.method(), frame);
  frame.myOffset = 4;
  frame.myStack.push_back(named("q/Fresh"));
  int poolSize = f.classFile->getConstantPool().size();
  KVector<unsigned char> encoded(16);
  ASSERT_TRUE(StackMapFrames::encode(*f.classFile, f.method(), {frame}, encoded));
  // q/Fresh is not in the pool, so encode adds two entries: a Class entry and the Utf8 holding its
  // name, which the Class entry points at.
  EXPECT_EQ(poolSize + 2, f.classFile->getConstantPool().size());
  std::vector<StackMapFrame> decoded;
  ASSERT_TRUE(StackMapFrames::decode(*f.classFile, f.method(), encoded.data(), encoded.size(), decoded, nullptr));
  ASSERT_EQ(1u, decoded.size());
  // Equal even though frame's stack item has index 0 and the decoded one has the index encode
  // added.
  EXPECT_TRUE(decoded[0] == frame);

  // Each frame after the first is written as previous offset + delta + 1, so an offset that is not
  // above the previous one cannot be encoded, and encode returns false.
  StackMapFrame earlier = frame;
  earlier.myOffset = 4;
  KVector<unsigned char> rejected(16);
  EXPECT_FALSE(StackMapFrames::encode(*f.classFile, f.method(), {frame, earlier}, rejected));
}

// What a pass does after editing a method: decode, move the frames, install.
TEST(StackMapFrames, DecodeMoveAndInstall) {
  FrameFixture f(everyForm);
  MethodInfo& method = *f.classFile->getMethods().get(0);
  std::vector<StackMapFrame> frames;
  ASSERT_TRUE(StackMapFrames::decodeMethod(*f.classFile, method, frames, nullptr));
  ASSERT_EQ(7u, frames.size());
  for (StackMapFrame& frame : frames) {
    // Only the first frame's delta changes, from 3 to 11, which is still in the same-frame range
    // 0..63. The other deltas keep their gaps.
    frame.myOffset += 8;  // code inserted in front
  }
  ASSERT_TRUE(StackMapFrames::installFrames(*f.classFile, method, frames));
  std::vector<StackMapFrame> installed;
  ASSERT_TRUE(StackMapFrames::decodeMethod(*f.classFile, method, installed, nullptr));
  EXPECT_TRUE(installed == frames);
  // The written class holds the new table and parses again.
  KVector<unsigned char> out(512);
  DataOutput o(out);
  ASSERT_TRUE(f.classFile->writeClass(o));
  DataInput in(out);
  std::unique_ptr<ClassFile> again(ClassFile::parse(in, nullptr));
  ASSERT_TRUE(again);
  std::vector<StackMapFrame> reread;
  ASSERT_TRUE(StackMapFrames::decodeMethod(*again, *again->getMethods().get(0), reread, nullptr));
  ASSERT_EQ(7u, reread.size());
  // The last frame moves from 183 to 183 + 8.
  EXPECT_EQ(191, reread.back().myOffset);

  // An empty frame list removes the attribute instead of writing an empty table.
  ASSERT_TRUE(StackMapFrames::installFrames(*f.classFile, method, {}));
  EXPECT_EQ(nullptr, method.getCodeAttribute()->getStackMapTable());
}
