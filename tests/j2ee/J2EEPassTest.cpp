// The J2EE pass at its limits, on a method of the compiled fixture whose
// code is replaced by synthetic bodies: the longest body it still edits,
// and a short branch that an inserted block pushes out of reach. Either
// limit leaves the method byte for byte as it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/StackMapFrames.h"
#include "instrumentation/J2EEPass.h"

namespace {

const unsigned char NOP = 0x00, ICONST_0 = 0x03, ICONST_1 = 0x04, IFEQ = 0x99, RETURN = 0xB1;

std::unique_ptr<ClassFile> loadFixture() {
  std::vector<unsigned char> bytes;
  FILE* f = fopen(CVP_J2EE_FIXTURE, "rb");
  if (f == nullptr) return nullptr;
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back((unsigned char)c);
  fclose(f);
  KVector<unsigned char> input(bytes.data(), (int)bytes.size());
  DataInput in(input);
  KString error;
  return std::unique_ptr<ClassFile>(ClassFile::parse(in, &error));
}

J2EECallbackRefs refsFor(ClassFile* classFile) {
  int callback = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8("j2eepass/Recorder"));
  auto ref = [&](const char* name, const char* descriptor) {
    return classFile->findOrCreateMethodRef(callback, classFile->findOrCreateUtf8(name),
                                            classFile->findOrCreateUtf8(descriptor));
  };
  const char* one = "(Ljava/lang/Object;S)V";
  return J2EECallbackRefs{ref("cvpSQLEntry1", one),    ref("cvpSQLExit1", "(Ljava/lang/Object;Ljava/lang/Object;S)V"),
                          ref("cvpSQLEntry2", one),    ref("cvpSQLExit2", one),
                          ref("cvpSQLEntry3", one),    ref("cvpSQLExit3", one),
                          ref("cvpServletEntry", one), ref("cvpServletExit", one),
                          ref("cvpIsJ2EEClass", "(Ljava/lang/Object;)Z")};
}

// close()V (instrumentation type 4) with the given code; frames at the
// given offsets, each the method's initial frame (only 'this').
MethodInfo* withCode(ClassFile* classFile, const std::vector<unsigned char>& code, const std::vector<int>& frameAt) {
  MethodInfo* method = classFile->findMethod("close", "()V");
  EXPECT_NE(nullptr, method);
  method->getCodeAttribute()->setCode(code.data(), (int)code.size());
  std::vector<StackMapFrame> frames;
  for (int offset : frameAt) {
    StackMapFrame frame;
    StackMapFrames::initialFrame(*classFile, *method, frame);
    frame.myOffset = offset;
    frames.push_back(frame);
  }
  EXPECT_TRUE(StackMapFrames::installFrames(*classFile, *method, frames));
  return method;
}

std::vector<unsigned char> codeOf(MethodInfo* method) {
  const CodeAttribute* code = method->getCodeAttribute();
  return std::vector<unsigned char>(code->getCode(), code->getCode() + code->getCodeLength());
}

}  // namespace

// One return: the body grows by 20, the entry block by 20 more; the body
// must stay below 65516 bytes so that the whole stays below 65536.
TEST(J2EEPassTest, LongestBody) {
  struct Case {
    int body;
    bool edited;
  } cases[] = {{65515, true}, {65516, false}};
  for (const Case& c : cases) {
    std::unique_ptr<ClassFile> classFile = loadFixture();
    ASSERT_NE(nullptr, classFile) << CVP_J2EE_FIXTURE;
    std::vector<unsigned char> code((size_t)c.body - 20, NOP);
    code.back() = RETURN;
    MethodInfo* method = withCode(classFile.get(), code, {});
    const int maxStack = method->getCodeAttribute()->getMaxStack();
    KString reason;
    EXPECT_EQ(c.edited, instrumentMethodForJ2EE(classFile.get(), method, 4, refsFor(classFile.get()), 1, &reason))
        << c.body;
    EXPECT_STREQ(c.edited ? "" : "the resulting bytecode is too long", reason.c_str()) << c.body;
    if (c.edited) {
      EXPECT_EQ(c.body + 20, method->getCodeAttribute()->getCodeLength());
      EXPECT_EQ(maxStack + 6, method->getCodeAttribute()->getMaxStack());
    } else {
      EXPECT_EQ(code, codeOf(method)) << c.body;
      EXPECT_EQ(maxStack, method->getCodeAttribute()->getMaxStack());
    }
  }
}

// iconst_0; ifeq T; iconst_1; ifeq 9; return; nops; T: return. The block in
// front of the first return lengthens the first ifeq by 20: at T = 32748
// its offset just fits, one byte further it does not, and the pass never
// widens jumps.
TEST(J2EEPassTest, ShortBranchPushedOutOfReach) {
  for (int target : {32748, 32749}) {
    std::unique_ptr<ClassFile> classFile = loadFixture();
    ASSERT_NE(nullptr, classFile);
    std::vector<unsigned char> code((size_t)target + 1, NOP);
    const int offset = target - 1;
    const unsigned char head[] = {ICONST_0, IFEQ, (unsigned char)(offset >> 8), (unsigned char)offset,
                                  ICONST_1, IFEQ, 0, 4, RETURN};
    std::copy(head, head + sizeof head, code.begin());
    code[(size_t)target] = RETURN;
    MethodInfo* method = withCode(classFile.get(), code, {9, target});
    KString reason;
    const bool edited = instrumentMethodForJ2EE(classFile.get(), method, 4, refsFor(classFile.get()), 1, &reason);
    if (target == 32748) {
      ASSERT_TRUE(edited);
      std::vector<unsigned char> after = codeOf(method);
      // The first ifeq, behind the 20-byte entry block, now jumps 32767.
      EXPECT_EQ(IFEQ, after[21]);
      EXPECT_EQ(32767, (after[22] << 8) | after[23]);
    } else {
      EXPECT_FALSE(edited);
      EXPECT_STREQ("a short branch would no longer reach its target", reason.c_str());
      EXPECT_EQ(code, codeOf(method));
    }
  }
}

// execute(String) keeps its argument in a local of its own. max_locals is a
// u2: above 32767 the local goes where the method's locals end; at 65534
// two more slots do not fit and the method stays as it is.
TEST(J2EEPassTest, ArgumentLocalAboveSignedShort) {
  for (int locals : {40000, 65534}) {
    std::unique_ptr<ClassFile> classFile = loadFixture();
    ASSERT_NE(nullptr, classFile);
    MethodInfo* method = classFile->findMethod("execute", "(Ljava/lang/String;)Z");
    ASSERT_NE(nullptr, method);
    const std::vector<unsigned char> code = {ICONST_0, 0xAC};
    method->getCodeAttribute()->setCode(code.data(), (int)code.size());
    ASSERT_TRUE(StackMapFrames::installFrames(*classFile, *method, {}));
    CodeAttribute* attribute = method->getCodeAttribute();
    attribute->incMaxLocalsCount(locals - attribute->getMaxLocals());
    KString reason;
    const bool edited = instrumentMethodForJ2EE(classFile.get(), method, method->getJ2EEInstrumentationType(),
                                                refsFor(classFile.get()), method->getJ2EEMethodType(), &reason);
    EXPECT_EQ(locals == 40000, edited) << locals;
    EXPECT_STREQ(edited ? "" : "no local slot left", reason.c_str()) << locals;
    EXPECT_EQ(edited ? locals + 2 : locals, attribute->getMaxLocals()) << locals;
    if (!edited) {
      EXPECT_EQ(code, codeOf(method));
    }
  }
}
