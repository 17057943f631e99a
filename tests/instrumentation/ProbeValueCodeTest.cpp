/*
 * Checks the bytecode emitters for probe values byte for byte: local loads and stores, a type's
 * zero, the boxing Methodrefs for primitives, and the code that pushes one or all parameters. Each
 * case runs against a fresh ByteCodeGenerator and compares its whole output. The parameter tests
 * also check the stack estimate the emitters add to. Pool indices in the expected bytes come from
 * getValueOfIndex and findOrCreate calls made first, which the emitters must find again rather
 * than duplicate.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "instrumentation/ProbeValueCode.h"

namespace {

// Copies exactly the generated code length, so spare buffer capacity never enters a comparison.
Bytes bytesOf(const ByteCodeGenerator& g) { return Bytes(g.getCode(), g.getCode() + g.getCodeLength()); }

// A class parsed from ClassBuilder's defaults, giving each test its own constant pool to grow.
std::unique_ptr<ClassFile> emptyClass() {
  ClassBuilder b;
  return parseClass(b.build());
}

struct ValueCase {
  const char* name;
  int (*emit)(ByteCodeGenerator&);  // returns the slots it reports (-1: none)
  Bytes expected;
  // The slot count the emit reported: 2 for J and D, 1 otherwise. Stores give -1 because their
  // lambdas drop the store's result with the comma operator.
  int slots;
};

TEST(ProbeValueCode, LoadsStoresAndZerosChooseTheirForms) {
  // A load's length follows its slot: one byte for the low slots where listed, two bytes with an
  // index up to 255, and four bytes above that, ending in the slot as a big-endian u2. For
  // example, 300 gives 0x01 0x2C and 4096 gives 0x10 0x00.
  const ValueCase cases[] = {
      {"load I 3", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "I", 3); }, {0x1D}, 1},
      {"load I 4", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "I", 4); }, {0x15, 0x04}, 1},
      {"load I 300", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "I", 300); },
       {0xC4, 0x15, 0x01, 0x2C}, 1},
      {"load Z 0", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "Z", 0); }, {0x1A}, 1},
      {"load J 300", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "J", 300); },
       {0xC4, 0x16, 0x01, 0x2C}, 2},
      {"load J 3", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "J", 3); }, {0x21}, 2},
      {"load F 255", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "F", 255); }, {0x17, 0xFF}, 1},
      {"load D 256", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "D", 256); },
       {0xC4, 0x18, 0x01, 0x00}, 2},
      {"load D 2", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "D", 2); }, {0x28}, 2},
      {"load String 0", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "Ljava/lang/String;", 0); },
       {0x2A}, 1},
      {"load String 1", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "Ljava/lang/String;", 1); },
       {0x2B}, 1},
      {"load String 2", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "Ljava/lang/String;", 2); },
       {0x19, 0x02}, 1},
      {"load [I 3", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "[I", 3); }, {0x19, 0x03}, 1},
      {"load [I 4096", [](ByteCodeGenerator& g) { return generateVariableLoad(g, "[I", 4096); },
       {0xC4, 0x19, 0x10, 0x00}, 1},
      {"store D 5", [](ByteCodeGenerator& g) { return generateVariableStore(g, "D", 5), -1; }, {0x39, 0x05}, -1},
      {"store D 1", [](ByteCodeGenerator& g) { return generateVariableStore(g, "D", 1), -1; }, {0x48}, -1},
      {"store D 256", [](ByteCodeGenerator& g) { return generateVariableStore(g, "D", 256), -1; },
       {0xC4, 0x39, 0x01, 0x00}, -1},
      {"store C 2", [](ByteCodeGenerator& g) { return generateVariableStore(g, "C", 2), -1; }, {0x3D}, -1},
      {"store J 4", [](ByteCodeGenerator& g) { return generateVariableStore(g, "J", 4), -1; }, {0x37, 0x04}, -1},
      {"store F 0", [](ByteCodeGenerator& g) { return generateVariableStore(g, "F", 0), -1; }, {0x43}, -1},
      {"store Lx; 3", [](ByteCodeGenerator& g) { return generateVariableStore(g, "Lx;", 3), -1; }, {0x4E}, -1},
      {"zero [I", [](ByteCodeGenerator& g) { return generateZeroLoad(g, "[I"); }, {0x01}, 1},
      {"zero J", [](ByteCodeGenerator& g) { return generateZeroLoad(g, "J"); }, {0x09}, 2},
      {"zero D", [](ByteCodeGenerator& g) { return generateZeroLoad(g, "D"); }, {0x0E}, 2},
      {"zero F", [](ByteCodeGenerator& g) { return generateZeroLoad(g, "F"); }, {0x0B}, 1},
      {"zero S", [](ByteCodeGenerator& g) { return generateZeroLoad(g, "S"); }, {0x03}, 1},
  };
  for (const ValueCase& c : cases) {
    ByteCodeGenerator g;
    EXPECT_EQ(c.emit(g), c.slots) << c.name;
    EXPECT_EQ(bytesOf(g), c.expected) << c.name;
  }
}

// The class and method a Methodref names.
std::string methodRefText(ClassFile& c, int index) {
  const ConstantPool& pool = c.getConstantPool();
  // The static_cast presumes index names a member reference entry; the three getters then read
  // class, name and descriptor through the pool.
  const auto* ref = static_cast<const ConstantMemberRefInfo*>(pool.get(index));
  return std::string(ref->getClassSignature(pool)) + "." + ref->getMethodName(pool) + ref->getMethodSignature(pool);
}

TEST(ProbeValueCode, WrappersAreFoundOrCreatedOnce) {
  auto c = emptyClass();
  // Non-primitive descriptors must give -1 without adding any constant, which the unchanged pool
  // size confirms.
  int poolSize = c->getConstantPool().size();
  EXPECT_EQ(getValueOfIndex(c.get(), "Ljava/lang/Integer;"), -1);
  EXPECT_EQ(getValueOfIndex(c.get(), "[I"), -1);
  EXPECT_EQ(c->getConstantPool().size(), poolSize);

  const char* expected[][2] = {
      {"B", "java/lang/Byte.valueOf(B)Ljava/lang/Byte;"},
      {"C", "java/lang/Character.valueOf(C)Ljava/lang/Character;"},
      {"D", "java/lang/Double.valueOf(D)Ljava/lang/Double;"},
      {"F", "java/lang/Float.valueOf(F)Ljava/lang/Float;"},
      {"I", "java/lang/Integer.valueOf(I)Ljava/lang/Integer;"},
      {"J", "java/lang/Long.valueOf(J)Ljava/lang/Long;"},
      {"S", "java/lang/Short.valueOf(S)Ljava/lang/Short;"},
      {"Z", "java/lang/Boolean.valueOf(Z)Ljava/lang/Boolean;"},
  };
  // For each of the eight primitives, the first call creates a Methodref to the wrapper's static
  // valueOf. Asking again must return that same index and leave the pool size as it was.
  for (const auto& e : expected) {
    int index = getValueOfIndex(c.get(), e[0]);
    ASSERT_GT(index, 0) << e[0];
    EXPECT_EQ(methodRefText(*c, index), e[1]);
    int size = c->getConstantPool().size();
    EXPECT_EQ(getValueOfIndex(c.get(), e[0]), index) << e[0];
    EXPECT_EQ(c->getConstantPool().size(), size) << e[0];
  }
}

// Two big-endian bytes, the order constant-pool indices take in bytecode; only the low 16 bits of
// v survive.
Bytes u2(int v) { return Bytes{(unsigned char)(v >> 8), (unsigned char)v}; }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ProbeValueCode, OneParameterIsConvertedToTheDeclaredType) {
  auto c = emptyClass();
  int integerValueOf = getValueOfIndex(c.get(), "I");
  int longValueOf = getValueOfIndex(c.get(), "J");
  // An instance method (int, long, String, Object).
  KVectorSafe<KString> types(4);
  types.add("I");
  types.add("J");
  types.add("Ljava/lang/String;");
  types.add("Ljava/lang/Object;");
  // Locals line up with types by position. Slot 0 holds this, and the long at 2 also takes 3, so
  // the String sits at 4 and the Object at 5.
  KVector<int> locals(4);
  locals.add(1);
  locals.add(2);
  locals.add(4);
  locals.add(5);
  // A matching declared type loads as is. Declared Object over a primitive loads the value and
  // then calls the wrapper's valueOf. Any other mismatch, or an index past the last parameter,
  // pushes the declared type's zero without reading a local.
  struct Case {
    int param;
    const char* declared;
    Bytes expected;
    int estimate;
  } cases[] = {
      {0, "Ljava/lang/Object;", cat({{0x1B, 0xB8}, u2(integerValueOf)}), 1},
      {1, "Ljava/lang/Object;", cat({{0x1E + 2, 0xB8}, u2(longValueOf)}), 2},
      {2, "Ljava/lang/Object;", {0x19, 0x04}, 1},
      {0, "I", {0x1B}, 1},
      {1, "J", {0x20}, 2},
      {2, "Ljava/lang/String;", {0x19, 0x04}, 1},
      // Declared types the parameter does not have: the declared type's zero.
      {0, "Ljava/lang/String;", {0x01}, 1},
      {3, "Ljava/lang/String;", {0x01}, 1},
      {0, "J", {0x09}, 2},
      // No such parameter (the fifth of four).
      {4, "D", {0x0E}, 2},
      {4, "Ljava/lang/Object;", {0x01}, 1},
  };
  for (const Case& k : cases) {
    ByteCodeGenerator g;
    // Starting at 10 shows the emitter adds to the estimate rather than setting it. A long boxed
    // to Object still adds 2, the width of the value loaded before boxing.
    int estimate = 10;
    generateLoadParamCode(c.get(), &g, k.param, k.declared, types, locals, &estimate);
    EXPECT_EQ(bytesOf(g), k.expected) << k.param << " as " << k.declared;
    EXPECT_EQ(estimate, 10 + k.estimate) << k.param << " as " << k.declared;
  }
}

TEST(ProbeValueCode, AllParametersGoIntoAnObjectArray) {
  auto c = emptyClass();
  // Created first so the expected bytes can name the same Object class entry the emitter uses for
  // the array.
  int object = c->findOrCreateConstantClass(c->findOrCreateUtf8("java/lang/Object"));
  int integerValueOf = getValueOfIndex(c.get(), "I");
  int doubleValueOf = getValueOfIndex(c.get(), "D");

  KVectorSafe<KString> none(1);
  KVector<int> noLocals(1);
  ByteCodeGenerator empty;
  int estimate = 0;
  // With no parameters an Object array of length zero is still created, raising the estimate by 1.
  generateLoadAllParamsCode(c.get(), &empty, none, noLocals, &estimate);
  EXPECT_EQ(bytesOf(empty), cat({{0x03, 0xBD}, u2(object)}));
  EXPECT_EQ(estimate, 1);

  // static (int a, String b)
  KVectorSafe<KString> types(2);
  types.add("I");
  types.add("Ljava/lang/String;");
  KVector<int> locals(2);
  locals.add(0);
  locals.add(1);
  ByteCodeGenerator two;
  estimate = 0;
  // After the array is created, elements are stored in parameter order; only the int goes through
  // Integer.valueOf, and the String is stored as loaded.
  generateLoadAllParamsCode(c.get(), &two, types, locals, &estimate);
  EXPECT_EQ(bytesOf(two), cat({{0x05, 0xBD}, u2(object), {0x59, 0x03, 0x1A, 0xB8}, u2(integerValueOf),
                               {0x53, 0x59, 0x04, 0x2B, 0x53}}));
  EXPECT_EQ(estimate, 5);

  // Seven parameters: the count and the last index need bipush; a double
  // at a high local is loaded wide, then boxed.
  KVectorSafe<KString> seven(7);
  KVector<int> sevenLocals(7);
  for (int i = 0; i < 6; i++) {
    seven.add("Ljava/lang/Object;");
    sevenLocals.add(i);
  }
  seven.add("D");
  sevenLocals.add(300);
  ByteCodeGenerator many;
  estimate = 0;
  generateLoadAllParamsCode(c.get(), &many, seven, sevenLocals, &estimate);
  Bytes b = bytesOf(many);
  // Only the first two bytes and the last element's 11 bytes are compared, so the six Object
  // elements between them are not pinned.
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0x10, 0x07}));
  EXPECT_EQ(Bytes(b.end() - 11, b.end()),
            cat({{0x59, 0x10, 0x06, 0xC4, 0x18, 0x01, 0x2C, 0xB8}, u2(doubleValueOf), {0x53}}));
}

}  // namespace
