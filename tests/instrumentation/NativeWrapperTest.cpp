#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClassBuilder.h"
#include "instrumentation/NativeMethodWrapper.h"

namespace {

Bytes codeOf(const MethodInfo* method) {
  const CodeAttribute* code = method->getCodeAttribute();
  return Bytes(code->getCode(), code->getCode() + code->getCodeLength());
}

TEST(NativeMethodWrapper, WrapperPassesEveryParameterAndReturnsTheResult) {
  struct Case {
    int access;
    const char* descriptor;
    Bytes prefix;    // loads before the call
    int invoke;      // call opcode
    int returnOp;
    int maxStack;
    int maxLocals;
  } cases[] = {
      {0x0001, "(I[JLjava/lang/String;)D", {0x2A, 0x1B, 0x19, 0x02, 0x19, 0x03}, 0xB7, 0xAF, 4, 4},
      {0x0009, "()V", {}, 0xB8, 0xB1, 0, 0},
      {0x0002, "(JD)J", {0x2A, 0x1F, 0x29}, 0xB7, 0xAD, 5, 5},  // lload_1, dload_3
      {0x0009, "([[I)[Ljava/lang/Object;", {0x2A}, 0xB8, 0xB0, 1, 1},
  };
  for (const Case& k : cases) {
    ClassBuilder b;
    b.thisName = "p/Natives";
    b.addMethod(k.access | 0x0100, "work", k.descriptor);
    auto c = parseClass(b.build());
    ASSERT_TRUE(wrapNativeMethods(c.get())) << k.descriptor;
    ASSERT_EQ(c->getMethods().size(), 2);
    MethodInfo* wrapper = c->getMethods().get(0);
    MethodInfo* prefixed = c->getMethods().get(1);
    EXPECT_FALSE(wrapper->isNative());
    EXPECT_TRUE(prefixed->isNative());
    EXPECT_EQ(prefixed->getName(), KString("$$CVP$$work"));
    EXPECT_EQ(prefixed->getAccessFlags(), k.access | 0x0100);
    Bytes code = codeOf(wrapper);
    ASSERT_EQ(code.size(), k.prefix.size() + 4) << k.descriptor;
    EXPECT_EQ(Bytes(code.begin(), code.begin() + (long)k.prefix.size()), k.prefix) << k.descriptor;
    EXPECT_EQ(code[k.prefix.size()], k.invoke) << k.descriptor;
    EXPECT_EQ(code.back(), k.returnOp) << k.descriptor;
    EXPECT_EQ(wrapper->getCodeAttribute()->getMaxStack(), k.maxStack) << k.descriptor;
    EXPECT_EQ(wrapper->getCodeAttribute()->getMaxLocals(), k.maxLocals) << k.descriptor;
    // The call names the prefixed method of the class itself.
    int ref = (code[k.prefix.size() + 1] << 8) | code[k.prefix.size() + 2];
    const auto* methodRef = static_cast<const ConstantMemberRefInfo*>(c->getConstantPool().get(ref));
    EXPECT_STREQ(methodRef->getMethodName(c->getConstantPool()), "$$CVP$$work");
    EXPECT_STREQ(methodRef->getClassSignature(c->getConstantPool()), "p/Natives");
  }
}

TEST(NativeMethodWrapper, NativesTheVMTreatsSpeciallyStayNative) {
  struct Case {
    const char* className;
    const char* methodName;
    const char* annotation;  // a runtime-visible annotation on the native, or nullptr
    bool wrapped;
  } cases[] = {
      {"java/lang/Object", "hashCode", nullptr, false},
      {"java/lang/ClassLoader$NativeLibrary", "load", nullptr, false},
      {"sun/reflect/Reflection", "getCallerClass", nullptr, false},
      {"jdk/internal/reflect/Reflection", "getCallerClass", nullptr, false},
      {"java/lang/invoke/MethodHandle", "invokeExact", nullptr, false},
      {"java/lang/Thread", "registerNatives", nullptr, false},
      {"p/Lib", "registerNatives", nullptr, true},
      {"p/Lib", "caller", "Ljdk/internal/reflect/CallerSensitive;", false},
      {"p/Lib", "fast", "Ljdk/internal/vm/annotation/IntrinsicCandidate;", false},
      {"p/Lib", "plain", "Ljava/lang/Deprecated;", true},
  };
  for (const Case& k : cases) {
    ClassBuilder b;
    b.thisName = k.className;
    std::vector<Bytes> attributes;
    if (k.annotation != nullptr) {
      // One annotation with one element pair, so the reader must skip values.
      int type = b.utf8(k.annotation);
      int name = b.utf8("value");
      int value = b.utf8("x");
      attributes.push_back(b.attribute(
          "RuntimeVisibleAnnotations", ByteWriter().u2(1).u2(type).u2(1).u2(name).u1('s').u2(value).bytes));
    }
    b.addMethod(0x0109, k.methodName, "()V", attributes);
    auto c = parseClass(b.build());
    Bytes before = writeClass(*c);
    EXPECT_EQ(wrapNativeMethods(c.get()), k.wrapped) << k.className << " " << k.methodName;
    if (!k.wrapped) {
      EXPECT_EQ(writeClass(*c), before) << k.className;
    }
  }
}

TEST(NativeMethodWrapper, AppendedNativesAreNotVisitedAndBadDescriptorsAreLeftAlone) {
  ClassBuilder b;
  b.thisName = "p/Two";
  b.addMethod(0x0109, "a", "()V");
  b.addMethod(0x0109, "b", "(I)I");
  b.addMethod(0x0109, "bad", "(Q)V");
  auto c = parseClass(b.build());
  EXPECT_TRUE(wrapNativeMethods(c.get()));
  ASSERT_EQ(c->getMethods().size(), 5);
  EXPECT_TRUE(c->getMethods().get(2)->isNative());  // "bad" stays as it was
  EXPECT_EQ(c->getMethods().get(3)->getName(), KString("$$CVP$$a"));
  EXPECT_EQ(c->getMethods().get(4)->getName(), KString("$$CVP$$b"));
}

// A wrapper calls its class's method of the prefixed name and descriptor;
// when the class has one of its own, or the prefixed name could not be
// written or would not be a legal name, the native stays as it is (and the
// class with it).
TEST(NativeMethodWrapper, NativesTheWrapperCannotServeStayNative) {
  const std::string longest(ClassFile::MAX_COUNT - 7, 'n');
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> natives;  // name, descriptor
    std::vector<std::pair<std::string, std::string>> methods;  // with code
    int wrappers;
  } cases[] = {
      {"static native beside its prefixed name", {{"foo", "()I"}}, {{"$$CVP$$foo", "()I"}}, 0},
      {"prefixed name with another descriptor", {{"foo", "()I"}}, {{"$$CVP$$foo", "(I)I"}}, 1},
      {"overloaded natives", {{"foo", "()V"}, {"foo", "(I)V"}}, {}, 2},
      {"prefixed name of 65535 bytes", {{longest, "()V"}}, {}, 1},
      {"prefixed name of 65536 bytes", {{longest + "n", "()V"}}, {}, 0},
      // "$$CVP$$<init>" would be an illegal name written into the class.
      {"native constructor", {{"<init>", "()V"}}, {}, 0},
      {"native static initializer", {{"<clinit>", "()V"}}, {}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ClassBuilder b;
    b.thisName = "p/Lib";
    for (const auto& n : k.natives) {
      b.addMethod(0x0109, n.first, n.second);
    }
    for (const auto& m : k.methods) {
      b.addMethod(0x0009, m.first, m.second,
                  {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0x03, 0xac}))});
    }
    auto c = parseClass(b.build());
    Bytes before = writeClass(*c);
    const int count = c->getMethods().size();
    EXPECT_EQ(k.wrappers > 0, wrapNativeMethods(c.get()));
    EXPECT_EQ(count + k.wrappers, c->getMethods().size());
    if (k.wrappers == 0) {
      EXPECT_EQ(before, writeClass(*c));
    }
  }
}

// The wrappers and, for a class that may be Serializable, its declared
// serialVersionUID need pool entries: near the pool's limit a class is
// either wrapped and still writable, or keeps its natives and its bytes.
TEST(NativeMethodWrapper, AClassNearThePoolLimitIsWrappedWholeOrNotAtAll) {
  for (bool serializable : {false, true}) {
    auto build = [serializable](int padding) {
      ClassBuilder b;
      b.thisName = "p/Full";
      if (serializable) {
        b.interfaces = {"java/io/Serializable"};
      }
      b.addMethod(0x0101, "work", "(J)J");
      for (int i = 0; i < padding; i++) {
        b.utf8("pad" + std::to_string(i));
      }
      return b.build();
    };
    const int unpadded = parseClass(build(0))->getConstantPool().size();
    int wrappedCount = 0;
    for (int left = 0; left <= 16; left++) {
      SCOPED_TRACE(std::string(serializable ? "Serializable, " : "") + std::to_string(left) + " slots left");
      auto c = parseClass(build(ClassFile::MAX_COUNT - unpadded - left));
      ASSERT_EQ(c->getConstantPool().size(), ClassFile::MAX_COUNT - left);
      const Bytes before = writeClass(*c);
      const bool wrapped = wrapNativeMethods(c.get());
      const Bytes after = writeClass(*c);
      EXPECT_EQ(wrapped, before != after);
      EXPECT_EQ(wrapped, !c->getMethods().get(0)->isNative());
      EXPECT_EQ(c->getFields().size(), wrapped && serializable ? 1 : 0);
      wrappedCount += wrapped ? 1 : 0;
    }
    EXPECT_GT(wrappedCount, 0);
    EXPECT_LT(wrappedCount, 17);
  }
}

// Annotation values nest as deep as the bytes go; the check for the VM's
// special annotations walks them without recursing, on the loading thread.
TEST(NativeMethodWrapper, DeeplyNestedAnnotationsAreWalkedWithoutRecursion) {
  for (bool complete : {true, false}) {
    ClassBuilder b;
    b.thisName = "p/Deep";
    int type = b.utf8("Lp/Nest;");
    int name = b.utf8("value");
    ByteWriter body;
    body.u2(1);
    const int depth = 300000;
    for (int i = 0; i < depth; i++) {
      body.u2(type).u2(1).u2(name).u1('@');
    }
    body.u2(type).u2(complete ? 0 : 1);
    b.addMethod(0x0109, "deep", "()V", {b.attribute("RuntimeVisibleAnnotations", body.bytes)});
    auto c = parseClass(b.build());
    // A complete body names no special annotation; one that ends early is
    // unreadable, and the native is left alone.
    EXPECT_EQ(complete, wrapNativeMethods(c.get())) << complete;
  }
}

}  // namespace
