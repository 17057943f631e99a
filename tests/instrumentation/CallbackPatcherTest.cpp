/*
 * Checks the Callback class patcher on the compiled class the build names. It applies the
 * invocation-counting and allocation patches in both orders and reads the rewritten stub methods
 * through calledName, which returns the target of a single static call. It also checks that
 * another class is refused with empty output. When the build defines CVP_VERIFY_CLASSES, it runs
 * that verifier on the patched class written into a temporary class tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ClassBuilder.h"
#include "instrumentation/CallbackPatcher.h"

namespace {

// Reads the whole file as bytes; a missing file gives an empty result, which the test below turns
// into a failure naming the path.
Bytes readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The called method's name of the invokestatic at code[2..4].
std::string calledName(const ClassFile& c, const char* method, const char* descriptor, Bytes* op_code) {
  MethodInfo* m = c.findMethod(method, descriptor);
  if (m == nullptr || m->getCodeAttribute() == nullptr) return "";
  const CodeAttribute* code = m->getCodeAttribute();
  *op_code = Bytes(code->getCode(), code->getCode() + code->getCodeLength());
  // Only a six-byte body with the static-call opcode at offset 2 qualifies; anything else returns
  // an empty name so the caller's comparison fails. The two bytes after it form a big-endian
  // constant pool index.
  if (op_code->size() != 6 || (*op_code)[2] != 0xB8) return "";
  int ref = ((*op_code)[3] << 8) | (*op_code)[4];
  return static_cast<const ConstantMemberRefInfo*>(c.getConstantPool().get(ref))->getMethodName(c.getConstantPool());
}

TEST(CallbackPatcher, RecordingBodiesCallTheNativesAndVerify) {
  Bytes original = readFile(CVP_CALLBACK_CLASS);
  ASSERT_FALSE(original.empty()) << CVP_CALLBACK_CLASS;
  KVector<unsigned char> input = toVector(original);
  // Pool size of the unpatched class, used later to show that the patch only rewrites bodies and
  // adds no constants.
  int poolSize = parseClass(original)->getConstantPool().size();

  KVector<unsigned char> counting(1024);
  ASSERT_TRUE(patchCallbackToEnableInvocationCounting(input, counting));
  KVector<unsigned char> both(1024);
  ASSERT_TRUE(patchCallbackToEnableAllocations(counting, both));
  KVector<unsigned char> allocOnly(1024);
  ASSERT_TRUE(patchCallbackToEnableAllocations(input, allocOnly));

  auto c = parseClass(toBytes(both));
  Bytes code;
  EXPECT_EQ(calledName(*c, "cvpMethodEntry", "(SS)V", &code), "cvpMethodEntry0");
  // The first byte loads the first argument and the last byte returns. For the void entry and exit
  // stubs that is 0xB1; the int-returning init stubs below load a reference (0x2A) and end with
  // 0xAC.
  EXPECT_EQ(code[0], 0x1A);
  EXPECT_EQ(code[5], 0xB1);
  EXPECT_EQ(calledName(*c, "cvpMethodExit", "(SS)V", &code), "cvpMethodExit0");
  EXPECT_EQ(calledName(*c, "cvpInit", "(Ljava/lang/Object;I)I", &code), "cvpInit0");
  EXPECT_EQ(code[0], 0x2A);
  EXPECT_EQ(code[5], 0xAC);
  EXPECT_EQ(calledName(*c, "cvpInitCopy", "(Ljava/lang/Object;I)I", &code), "cvpInitCopy0");
  EXPECT_EQ(code[0], 0x2A);
  EXPECT_EQ(code[5], 0xAC);
  EXPECT_EQ(calledName(*c, "cvpInitSuperCopy", "(Ljava/lang/Object;I)I", &code), "cvpInitSuperCopy0");
  EXPECT_EQ(code[0], 0x2A);
  EXPECT_EQ(code[5], 0xAC);
  // The class already calls its natives from the F variants: nothing added.
  EXPECT_EQ(c->getConstantPool().size(), poolSize);

  // Either order gives the same class; allocation alone keeps the idle
  // entry and exit.
  KVector<unsigned char> reversed(1024);
  // Counting applied after allocation must give byte for byte the class that allocation after
  // counting gave, so the two patches commute.
  ASSERT_TRUE(patchCallbackToEnableInvocationCounting(allocOnly, reversed));
  EXPECT_EQ(toBytes(reversed), toBytes(both));
  auto alloc = parseClass(toBytes(allocOnly));
  // A one-byte entry body means allocation alone leaves the entry stub idle, with no call to the
  // native.
  EXPECT_EQ(alloc->findMethod("cvpMethodEntry", "(SS)V")->getCodeAttribute()->getCodeLength(), 1);

  // Not the Callback class: refused, output left empty.
  ClassBuilder other;
  KVector<unsigned char> refused(16);
  // The builder's default class is not the Callback class, so the patch returns false and must
  // also leave its output at size zero.
  EXPECT_FALSE(patchCallbackToEnableAllocations(other.buildVector(), refused));
  EXPECT_EQ(refused.size(), 0);

#ifdef CVP_VERIFY_CLASSES
  char dir[] = "/tmp/cvp-callback-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string classDir = std::string(dir) + "/com/corvane/runtime";
  // The class is written under its package directories because the verifier is given only the root
  // directory.
  ASSERT_EQ(system(("mkdir -p " + classDir).c_str()), 0);
  {
    std::ofstream out(classDir + "/Callback.class", std::ios::binary);
    out.write(reinterpret_cast<const char*>(both.data()), both.size());
  }
  std::string command = std::string(CVP_VERIFY_CLASSES) + " --asm --jvm " + dir;
  EXPECT_EQ(system(command.c_str()), 0) << command;
  EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
#endif
}

}  // namespace
