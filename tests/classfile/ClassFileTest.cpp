#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"

namespace {

// A class with a bit of everything: fields, a method with code, an
// invokedynamic entry and a Long constant.
ClassBuilder sampleClass() {
  ClassBuilder b;
  b.longConstant(1, 2);
  b.methodRef("java/lang/Object", "<init>", "()V");
  int bootstrapRef = b.entry(15, ByteWriter().u1(6).u2(b.methodRef("p/Boot", "bsm", "()V")).bytes);
  (void)bootstrapRef;
  b.entry(18, ByteWriter().u2(0).u2(b.nameAndType("run", "()Ljava/lang/Runnable;")).bytes);
  b.addField(0x0002, "count", "I", {b.attribute("ConstantValue", ByteWriter().u2(b.integer(7)).bytes)});
  b.addMethod(0x0001, "<init>", "()V",
              {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0x2A, 0xB7, 0x00, 0x04, 0xB1}))});
  b.addMethod(0x0009, "main", "([Ljava/lang/String;)V", {b.attribute("Code", ClassBuilder::codeBody(0, 1, {0xB1}))});
  b.addClassAttribute(b.attribute("SourceFile", ByteWriter().u2(b.utf8("Sample.java")).bytes));
  return b;
}

}  // namespace

TEST(ClassFile, UneditedClassComesBackByteForByte) {
  Bytes bytes = sampleClass().build();
  std::unique_ptr<ClassFile> classFile = parseClass(bytes);
  ASSERT_TRUE(classFile);
  EXPECT_EQ(bytes, writeClass(*classFile));
  EXPECT_STREQ("p/Sample", classFile->getSignature().c_str());
  EXPECT_STREQ("java/lang/Object", classFile->getSuperClassSignature()->c_str());
  EXPECT_EQ(2, classFile->getMethods().size());
}

TEST(ClassFile, OnlyVersion50IsWrittenAs49) {
  for (int major : {49, 50, 51, 61, 69}) {
    ClassBuilder b = sampleClass();
    b.major = major;
    Bytes bytes = b.build();
    std::unique_ptr<ClassFile> classFile = parseClass(bytes);
    ASSERT_TRUE(classFile);
    Bytes expected = bytes;
    expected[7] = major == 50 ? 49 : major;
    EXPECT_EQ(expected, writeClass(*classFile)) << major;
  }
}

TEST(ClassFile, LongTakesTwoSlotsAndPoolCountOneIsEmpty) {
  ClassBuilder b;
  b.utf8("a");
  b.utf8("b");
  int longIndex = b.longConstant(0, 5);
  int after = b.utf8("c");
  EXPECT_EQ(3, longIndex);
  EXPECT_EQ(5, after);
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  ASSERT_TRUE(classFile);
  EXPECT_EQ(nullptr, classFile->getConstantPool().get(4));
  EXPECT_STREQ("c", ConstantUtf8Info::textAt(classFile->getConstantPool(), 5).c_str());

  // Pool count 1: slot 0 alone (the class is then malformed: it has no
  // this-class entry, which is reported instead of crashing).
  Bytes empty = ByteWriter().u4((int)0xCAFEBABE).u2(0).u2(52).u2(1).u2(0).u2(0).u2(0).u2(0).u2(0).u2(0).u2(0).bytes;
  std::string error;
  EXPECT_FALSE(parseClass(empty, &error));
  EXPECT_NE(std::string::npos, error.find("this class")) << error;
}

// Malformed input is a parse failure with a reason, never the end of the
// process and never a read outside the input.
TEST(ClassFile, MalformedClassesFailWithAReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  };
  std::vector<Case> cases;
  // A Long as the last entry: its second slot lies past the count.
  cases.push_back({"Long in the last slot", ByteWriter().u4((int)0xCAFEBABE).u2(0).u2(52).u2(2).u1(5).u4(0).u4(1).bytes,
                   "last constant-pool slot"});
  {
    ClassBuilder b;
    b.entry(7, ByteWriter().u2(40).bytes);  // Class naming a slot that does not exist
    cases.push_back({"dangling Class entry", b.build(), "Class entry does not name a Utf8 entry"});
  }
  {
    ClassBuilder b;
    b.entry(21, ByteWriter().u2(0).bytes);
    cases.push_back({"unknown tag", b.build(), "Unknown Constant Pool Info tag: 21"});
  }
  {
    ClassBuilder b;
    b.addMethod(1, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {}))});
    cases.push_back({"empty code", b.build(), "code length outside 1..65535"});
  }
  {
    ClassBuilder b;
    b.addMethod(1, "m", "()V", {b.attribute("Deprecated", {0})});
    cases.push_back({"Deprecated with a body", b.build(), "shorter than its length"});
  }
  {
    ClassBuilder b;
    // Exceptions claims two indices but the length holds one.
    b.addMethod(1, "m", "()V", {b.attribute("Exceptions", ByteWriter().u2(2).u2(1).bytes)});
    cases.push_back({"body longer than its length", b.build(), "ends early"});
  }
  {
    ClassBuilder b;
    b.addMethod(
        1, "m", "()V",
        {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xB1}, {ByteWriter().u2(4).u2(4).u2(0).u2(0).bytes}))});
    cases.push_back({"exception row ending at its start", b.build(), "ends before it starts"});
  }
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parseClass(c.bytes, &error)) << c.name;
    EXPECT_NE(std::string::npos, error.find(c.failure)) << c.name << ": " << error;
  }
}

TEST(ClassFile, EveryTruncationFails) {
  Bytes bytes = sampleClass().build();
  for (size_t length = 0; length < bytes.size(); length++) {
    Bytes cut(bytes.begin(), bytes.begin() + (long)length);
    std::string error;
    EXPECT_FALSE(parseClass(cut, &error)) << length;
    EXPECT_FALSE(error.empty()) << length;
  }
}

TEST(ClassFile, BytesAfterTheAttributesAreDropped) {
  Bytes bytes = sampleClass().build();
  Bytes longer = bytes;
  longer.push_back(0xAB);
  std::unique_ptr<ClassFile> classFile = parseClass(longer);
  ASSERT_TRUE(classFile);
  EXPECT_EQ(bytes, writeClass(*classFile));
}

TEST(ClassFile, FindOrCreateAppendsOnlyWhatIsMissing) {
  std::unique_ptr<ClassFile> classFile = parseClass(sampleClass().build());
  ASSERT_TRUE(classFile);
  int size = classFile->getConstantPool().size();
  int init = classFile->findOrCreateUtf8(KString("<init>"));
  EXPECT_LT(init, size);
  EXPECT_EQ(size, classFile->getConstantPool().size());

  EXPECT_EQ(size, classFile->findOrCreateUtf8(KString("fresh")));
  EXPECT_EQ(size + 1, classFile->getConstantPool().size());

  // Methodref: at most a NameAndType and the Methodref.
  int before = classFile->getConstantPool().size();
  int ref =
      classFile->findOrCreateMethodRef(classFile->getThisClass(), init, classFile->findOrCreateUtf8(KString("()V")));
  EXPECT_EQ(before, ref);  // the NameAndType <init>()V exists already: only the Methodref is new
  EXPECT_EQ(ref, classFile->findOrCreateMethodRef(classFile->getThisClass(), init,
                                                  classFile->findOrCreateUtf8(KString("()V"))));

  // Fieldref on all-new texts: six entries in the order of the format.
  before = classFile->getConstantPool().size();
  int field = classFile->findOrCreateFieldRef(KString("q/Other"), KString("f"), KString("J"));
  const ConstantPool& pool = classFile->getConstantPool();
  EXPECT_EQ(before + 5, field);
  int tags[] = {1, 7, 1, 1, 12, 9};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(tags[i], pool.get(before + i)->getTag()) << i;
  }
  // The edited class still writes and parses again.
  std::unique_ptr<ClassFile> again = parseClass(writeClass(*classFile));
  ASSERT_TRUE(again);
  EXPECT_EQ(pool.size(), again->getConstantPool().size());
}

TEST(ClassFile, MethodLookups) {
  ClassBuilder b = sampleClass();
  b.addMethod(1, "main", "(I)V");
  // A method whose name is a second Utf8 "run": found by text, not by index.
  b.addMethod(1, "run", "()V");
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  ASSERT_TRUE(classFile);
  bool more = true;
  MethodInfo* main = classFile->findFirstMethod(KString("main"), &more);
  ASSERT_NE(nullptr, main);
  EXPECT_TRUE(more);
  EXPECT_STREQ("([Ljava/lang/String;)V", main->getDescriptor().c_str());
  EXPECT_NE(nullptr, classFile->findFirstMethod(KString("<init>"), &more));
  EXPECT_FALSE(more);
  EXPECT_EQ(nullptr, classFile->findMethod(KString("main"), KString("()V")));

  MethodInfo* run = classFile->findMethod(KString("run"), KString("()V"));
  ASSERT_NE(nullptr, run);
  int methods = classFile->getMethods().size();
  // findOrCreateMethod compares indices: the first Utf8 "run" (the
  // NameAndType's) is not the method's own, so a new method is added.
  EXPECT_EQ(methods, classFile->findOrCreateMethod(KString("run"), KString("()V"), 1));
  EXPECT_EQ(1, classFile->findOrCreateMethod(KString("main"), KString("([Ljava/lang/String;)V"), 1));
  EXPECT_EQ(methods + 1, classFile->getMethods().size());
}

TEST(ClassFile, J2EECandidateFlag) {
  ClassBuilder statement;
  statement.addMethod(1, "executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;");
  std::unique_ptr<ClassFile> classFile = parseClass(statement.build());
  ASSERT_TRUE(classFile);
  EXPECT_TRUE(classFile->canBeJ2EEClass());

  statement.access = 0x0601;  // interface
  std::unique_ptr<ClassFile> asInterface = parseClass(statement.build());
  ASSERT_TRUE(asInterface);
  EXPECT_FALSE(asInterface->canBeJ2EEClass());

  std::unique_ptr<ClassFile> plain = parseClass(sampleClass().build());
  ASSERT_TRUE(plain);
  plain->findOrCreateMethod(KString("close"), KString("()V"), 1);
  EXPECT_FALSE(plain->canBeJ2EEClass());
}

TEST(ClassFile, NoSuperClass) {
  ClassBuilder b;
  b.thisName = "java/lang/Object";
  b.superName = "";
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  ASSERT_TRUE(classFile);
  EXPECT_EQ(nullptr, classFile->getSuperClassSignature());
}

TEST(ClassFile, RefusesToWriteAPoolPastTheFormatLimit) {
  std::unique_ptr<ClassFile> classFile = parseClass(sampleClass().build());
  ASSERT_TRUE(classFile);
  while (classFile->getConstantPool().size() <= ClassFile::MAX_COUNT) {
    classFile->getConstantPool().add(new ConstantUtf8Info(KString("x")));
  }
  KVector<unsigned char> out(16);
  DataOutput o(out);
  EXPECT_FALSE(classFile->writeClass(o));
  EXPECT_EQ(0, out.size());
}

// Edits can take a u2 of the file past 65535; the writer would cut it to 16
// bits and the VM would read another class (a truncated one, mostly). Such
// a class is not written; one at the limits is, and reads back the same.
TEST(ClassFile, WritesValuesUpToTheirFieldsAndRefusesWhatPassesThem) {
  struct Case {
    const char* what;
    void (*edit)(CodeAttribute& code, ClassFile& classFile, int value);
    int (*readBack)(const CodeAttribute& code, const ClassFile& classFile);
  };
  const Case cases[] = {
      {"Utf8 text length",
       [](CodeAttribute&, ClassFile& c, int value) { c.findOrCreateUtf8(KString(std::string((size_t)value, 'x').c_str())); },
       [](const CodeAttribute&, const ClassFile& c) {
         const ConstantPool& pool = c.getConstantPool();
         return ConstantUtf8Info::at(pool, pool.size() - 1)->getByteLength();
       }},
      {"exception-table rows",
       [](CodeAttribute& code, ClassFile&, int value) {
         while (code.getExceptionTable().size() < value) {
           code.addExceptionHandler(0, 1, 0);
         }
       },
       [](const CodeAttribute& code, const ClassFile&) { return code.getExceptionTable().size(); }},
      // A row beyond the code (the VM checks rows only where it verifies)
      // moved past an inserted block.
      {"exception-row end", [](CodeAttribute& code, ClassFile&, int value) { code.addExceptionHandler(0, value, 0); },
       [](const CodeAttribute& code, const ClassFile&) { return code.getExceptionTable().get(0)->getEndPc(); }},
      {"max stack", [](CodeAttribute& code, ClassFile&, int value) { code.ensureStackCapacity(value); },
       [](const CodeAttribute& code, const ClassFile&) { return code.getMaxStack(); }},
      {"max locals",
       [](CodeAttribute& code, ClassFile&, int value) { code.incMaxLocalsCount(value - code.getMaxLocals()); },
       [](const CodeAttribute& code, const ClassFile&) { return code.getMaxLocals(); }},
  };
  for (const Case& c : cases) {
    for (int value : {ClassFile::MAX_COUNT, ClassFile::MAX_COUNT + 1}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(value));
      ClassBuilder b;
      b.addMethod(9, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xB1}))});
      std::unique_ptr<ClassFile> classFile = parseClass(b.build());
      ASSERT_TRUE(classFile);
      c.edit(*classFile->getMethods().get(0)->getCodeAttribute(), *classFile, value);
      KVector<unsigned char> out(16);
      DataOutput o(out);
      const bool written = classFile->writeClass(o);
      EXPECT_EQ(value <= ClassFile::MAX_COUNT, written);
      if (!written) {
        EXPECT_EQ(0, out.size());
        continue;
      }
      std::unique_ptr<ClassFile> again = parseClass(toBytes(out));
      ASSERT_TRUE(again);
      EXPECT_EQ(value, c.readBack(*again->getMethods().get(0)->getCodeAttribute(), *again));
    }
  }
}
