// The name and text rules the VM applies to what the agent copies from one
// class into another. Each row is a case the VM answers the same way
// (ClassFormatError for false).

#include "classfile/LegalNames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClassBuilder.h"

TEST(LegalNames, ClassMethodAndDescriptorRules) {
  struct Row {
    bool (*check)(const KString&);
    std::string text;
    bool legal;
  };
  const Row rows[] = {
      {LegalNames::isClassName, "a/b/C$1", true},
      {LegalNames::isClassName, "a.b.C", false},
      {LegalNames::isClassName, "a//C", false},
      {LegalNames::isClassName, "/C", false},
      {LegalNames::isClassName, "C/", false},
      {LegalNames::isClassName, "C;", false},
      {LegalNames::isClassName, "[LC;", false},
      {LegalNames::isClassName, "", false},
      {LegalNames::isMethodName, "<init>", true},
      {LegalNames::isMethodName, "<main>", false},
      {LegalNames::isMethodName, "a/b", false},
      {LegalNames::isFieldName, "<x>", true},
      {LegalNames::isFieldName, "a/b", false},
      {LegalNames::isFieldDescriptor, "[[Ljava/lang/String;", true},
      {LegalNames::isFieldDescriptor, std::string(255, '[') + "I", true},
      {LegalNames::isFieldDescriptor, std::string(256, '[') + "I", false},
      {LegalNames::isFieldDescriptor, "Ljava.lang.String;", false},
      {LegalNames::isFieldDescriptor, "L;", false},
      {LegalNames::isFieldDescriptor, "V", false},
      {[](const KString& d) { return LegalNames::isMethodDescriptor(d); }, "(IJ[Ljava/lang/Object;)V", true},
      {[](const KString& d) { return LegalNames::isMethodDescriptor(d); }, "(La/b.C;)V", false},
      {[](const KString& d) { return LegalNames::isMethodDescriptor(d); }, "(V)V", false},
      {[](const KString& d) { return LegalNames::isMethodDescriptor(d); }, "()VV", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.legal, row.check(KString(row.text.c_str()))) << row.text;
  }
  int slots = 0;
  EXPECT_TRUE(LegalNames::isMethodDescriptor("(IJDLx;[J)V", &slots));
  EXPECT_EQ(7, slots);
}

// Texts are judged on their bytes: a zero byte, which the model's text
// stops at, makes an entry illegal too.
TEST(LegalNames, FirstIllegalEntryOfAPool) {
  struct Row {
    std::string text;
    bool legal;
  };
  const Row rows[] = {
      {"plain", true},
      {std::string("C0\xC0\x80", 4), true},      // U+0000 as modified UTF-8 writes it
      {"\xED\xA0\x80", true},                      // an encoded surrogate
      {"\xE2\x82\xAC", true},
      {std::string("a\0b", 3), false},
      {"\xFF", false},
      {"\xC1\x81", false},                          // overlong
      {"\xF0\x9F\x98\x80", false},                  // four-byte form
      {"\xE2\x82", false},                          // cut short
  };
  for (const Row& row : rows) {
    ClassBuilder b;
    int index = b.utf8(row.text);
    std::unique_ptr<ClassFile> classFile = parseClass(b.build());
    ASSERT_TRUE(classFile);
    EXPECT_EQ(row.legal ? 0 : index, LegalNames::firstIllegalEntry(classFile->getConstantPool(), 1)) << row.text;
  }
  ClassBuilder b;
  b.methodRef("p/Owner", "run", "()V");
  int bad = b.methodRef("p/Owner", "run", "(Lp.Q;)V");
  b.cls("[Lp/Q;");
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  ASSERT_TRUE(classFile);
  EXPECT_EQ(bad, LegalNames::firstIllegalEntry(classFile->getConstantPool(), 1));
  EXPECT_EQ(0, LegalNames::firstIllegalEntry(classFile->getConstantPool(), bad + 1));
}
