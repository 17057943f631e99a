/*
 * Builds class files whose invisible annotations feed fillMethodPatterns and
 * fillCallbackParameters, then checks what those read. Pattern reading skips annotations it does
 * not recognise, returns false and adds nothing when the annotation is malformed or cut short, and
 * does not change the bytes written back. Parameter annotations are looked up by parameter
 * position.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/AnnotationsAttribute.h"
#include "classfile/ClassFile.h"

namespace {

// An annotation without recognised meaning whose values use every shape the
// skipper walks: enum, class, nested annotation, array of arrays.
Bytes unrelatedAnnotation(ClassBuilder& b) {
  ByteWriter w;
  // An annotation is a u2 type index, a u2 pair count (4 here) and then the pairs. Each pair is a
  // u2 name, a u1 tag and a value shaped by that tag.
  w.u2(b.utf8("Lx/Other;")).u2(4);
  w.u2(b.utf8("e")).u1('e').u2(b.utf8("Lx/E;")).u2(b.utf8("A"));
  w.u2(b.utf8("c")).u1('c').u2(b.utf8("Ljava/lang/String;"));
  w.u2(b.utf8("n")).u1('@').u2(b.utf8("Lx/Inner;")).u2(1).u2(b.utf8("v")).u1('I').u2(b.integer(3));
  // The array holds two elements: an inner array with one Long constant, then a string. Each
  // b.utf8 call adds a new pool entry, even for a text already in the pool.
  w.u2(b.utf8("a")).u1('[').u2(2).u1('[').u2(1).u1('J').u2(b.longConstant(0, 1)).u1('s').u2(b.utf8("s"));
  return w.bytes;
}

Bytes methodPattern(ClassBuilder& b, const std::vector<std::string>& patterns) {
  ByteWriter w;
  // One pair named value whose array holds one 's' element per pattern; the array count is a u2.
  w.u2(b.utf8("Lcom/corvane/probes/MethodPattern;")).u2(1).u2(b.utf8("value")).u1('[').u2((int)patterns.size());
  for (const std::string& p : patterns) {
    w.u1('s').u2(b.utf8(p));
  }
  return w.bytes;
}

Bytes marker(ClassBuilder& b, const char* type) {
  // An annotation of the given type with zero pairs.
  return ByteWriter().u2(b.utf8(type)).u2(0).bytes;
}

Bytes param(ClassBuilder& b, int value) {
  // One pair named value holding an Integer constant, which fillCallbackParameters reports as the
  // second field of its result.
  return ByteWriter()
      .u2(b.utf8("Lcom/corvane/probes/Param;"))
      .u2(1)
      .u2(b.utf8("value"))
      .u1('I')
      .u2(b.integer(value))
      .bytes;
}

}  // namespace

TEST(Annotations, MethodPatternsAfterAnUnrelatedAnnotation) {
  ClassBuilder b;
  Bytes body =
      ByteWriter().u2(2).raw(unrelatedAnnotation(b)).raw(methodPattern(b, {"java.io.*:read(*)", "x.Y:z()"})).bytes;
  b.addClassAttribute(b.attribute("RuntimeInvisibleAnnotations", body));
  Bytes bytes = b.build();
  std::unique_ptr<ClassFile> classFile = parseClass(bytes);
  KVectorSafe<KString> patterns(4);
  EXPECT_TRUE(classFile->fillMethodPatterns(&patterns));
  ASSERT_EQ(2, patterns.size());
  EXPECT_STREQ("java.io.*:read(*)", patterns.get(0).c_str());
  EXPECT_STREQ("x.Y:z()", patterns.get(1).c_str());
  // Reading does not change what is written back.
  KVector<unsigned char> out(256);
  DataOutput o(out);
  classFile->writeClass(o);
  // The output must match the input byte for byte, so reading the patterns leaves the attribute's
  // stored bytes as they were.
  EXPECT_EQ(bytes, toBytes(out));
}

TEST(Annotations, NoMethodPatternAndMalformedPatterns) {
  // Variant 0 has no MethodPattern and returns true. Variant 1 has an int where a string belongs,
  // and variant 2 claims three annotations but holds one; both return false. No variant adds a
  // pattern.
  for (int variant = 0; variant < 3; variant++) {
    ClassBuilder b;
    Bytes body;
    if (variant == 0) {
      body = ByteWriter().u2(1).raw(unrelatedAnnotation(b)).bytes;
    } else if (variant == 1) {
      // MethodPattern whose array holds an int.
      body = ByteWriter()
                 .u2(1)
                 .u2(b.utf8("Lcom/corvane/probes/MethodPattern;"))
                 .u2(1)
                 .u2(b.utf8("value"))
                 .u1('[')
                 .u2(1)
                 .u1('I')
                 .u2(b.integer(1))
                 .bytes;
    } else {
      // Ends inside the annotation: the attribute claims more than it has.
      body = ByteWriter().u2(3).raw(unrelatedAnnotation(b)).bytes;
    }
    b.addClassAttribute(b.attribute("RuntimeInvisibleAnnotations", body));
    std::unique_ptr<ClassFile> classFile = parseClass(b.build());
    KVectorSafe<KString> patterns(4);
    EXPECT_EQ(variant == 0, classFile->fillMethodPatterns(&patterns)) << variant;
    EXPECT_EQ(0, patterns.size()) << variant;
  }
}

TEST(Annotations, CallbackParametersByPosition) {
  ClassBuilder b;
  ByteWriter body;
  // The parameter-annotation body starts with a u1 parameter count, then a u2 annotation count per
  // parameter. Parameter 2 holds a marker followed by an unrelated annotation, so the marker is
  // found without reading the unrelated one to its end.
  body.u1(3);
  body.u2(1).raw(marker(b, "Lcom/corvane/probes/This;"));
  body.u2(1).raw(param(b, 2));
  body.u2(2).raw(marker(b, "Lcom/corvane/probes/Params;")).raw(unrelatedAnnotation(b));
  // Flags 9 are public and static.
  b.addMethod(9, "onEnter", "(Ljava/lang/Object;I[Ljava/lang/Object;)V",
              {b.attribute("RuntimeInvisibleParameterAnnotations", body.bytes)});
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  const MethodInfo* method = classFile->getMethods().get(0);
  struct Case {
    int position;
    std::vector<CallbackParameter> expected;
  } cases[] = {
      {0, {CallbackParameter(This, -1)}},
      {1, {CallbackParameter(Param, 2)}},
      {2, {CallbackParameter(Params, -1)}},
      {3, {}},
      {7, {}},
  };
  // Positions at or past the parameter count (3 and 7) still return true, with no parameters.
  for (const Case& c : cases) {
    KVector<CallbackParameter> parameters(4);
    EXPECT_TRUE(method->fillCallbackParameters(&parameters, c.position));
    ASSERT_EQ((int)c.expected.size(), parameters.size()) << c.position;
    for (int i = 0; i < parameters.size(); i++) {
      EXPECT_TRUE(c.expected[(size_t)i] == parameters.get(i)) << c.position;
    }
  }
}

// Deeply nested values are walked without recursion and stop at the end of
// the stored bytes.
TEST(Annotations, DeepNestingAndTruncation) {
  ClassBuilder b;
  ByteWriter w;
  w.u2(1).u2(b.utf8("Lx/Deep;")).u2(1);
  // 20000 levels of one pair whose value is another annotation. The same two pool indices are
  // reused, so the pool stays small while the attribute grows.
  const int depth = 20000;
  int name = b.utf8("v");
  int type = b.utf8("Lx/Deep;");
  for (int i = 0; i < depth; i++) {
    w.u2(name).u1('@').u2(type).u2(1);
  }
  b.addClassAttribute(b.attribute("RuntimeInvisibleAnnotations", w.bytes));  // ends early on purpose
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  KVectorSafe<KString> patterns(4);
  // The innermost annotation claims one pair that never comes, so the walk runs out of bytes and
  // the call returns false.
  EXPECT_FALSE(classFile->fillMethodPatterns(&patterns));
}
