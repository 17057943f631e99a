/*
 * Tests the three emitters that turn a probe's callbacks into method code: insertEntryCode,
 * insertOnReturnCode and insertOnExceptionCode. Each case builds a ProbeDescriptor from per-block
 * callback specs and parses a fresh one-method class, then runs one emitter into an empty
 * ByteCodeGenerator. It compares the emitted bytes, the stack estimate and any guard target
 * against a hand-written table. A refusal test checks that bad input emits nothing and adds no
 * local. When CVP_VERIFY_CLASSES is defined, the blocks are also spliced into real methods,
 * written to a temporary directory and run through an external verifier command.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "instrumentation/ProbeCallbackCode.h"
#include "instrumentation/ProbeValueCode.h"

namespace {

// Fixed pool indexes the byte tables read back; the blocks only copy them.
const int ENTER = 0x0101;
const int RETURN = 0x0102;
const int EXCEPTION = 0x0103;
// A non-negative thisClass asks the emitters for a receiver type guard against this pool index;
// every case that wants no guard passes -1 instead.
const int THIS_CLASS = 0x0202;

// Copies the generator's emitted bytes into a Bytes vector so that whole blocks can be compared
// with EXPECT_EQ.
Bytes bytesOf(const ByteCodeGenerator& g) { return Bytes(g.getCode(), g.getCode() + g.getCodeLength()); }
// Splits v into two bytes, high byte first, keeping only the low 16 bits; for example u2(0x0102)
// gives {0x01, 0x02}.
Bytes u2(int v) { return Bytes{(unsigned char)(v >> 8), (unsigned char)v}; }
// Joins the parts in the given order; this lets an expected table embed a pool index that is only
// known at run time.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One block's callback spec: its JVM method descriptor and the ordered list of what each callback
// argument is taken from.
struct Callback {
  const char* descriptor;  // nullptr: the probe has no such callback
  std::vector<CallbackParameter> parameters;
};
// Any block given NONE reaches the descriptor with an empty descriptor string and a null parameter
// list.
const Callback NONE = {nullptr, {}};

// Refers to a method parameter by position; the refusal cases show that position 0 is rejected, so
// numbering starts at 1.
CallbackParameter param(int n) { return CallbackParameter(Param, n); }
// Only Param uses an index, so every other kind carries -1.
CallbackParameter kind(CallbackParameterKind k) { return CallbackParameter(k, -1); }

// Returns null for an absent callback so the descriptor can tell "no callback" apart from
// "callback with no arguments".
KVector<CallbackParameter>* listOf(const Callback& c) {
  if (c.descriptor == nullptr) return nullptr;
  auto* list = new KVector<CallbackParameter>(4);
  for (const CallbackParameter& p : c.parameters) list->add(p);
  return list;
}

// Builds a descriptor for the class p/Probe with the three block specs. ext and callbackReturnType
// are forwarded unchanged, and the declared-exception list is left empty.
std::unique_ptr<ProbeDescriptor> probe(const Callback& enter, const Callback& ret, const Callback& exception,
                                       bool ext = false, const char* callbackReturnType = "") {
  KVectorSafe<KString> exceptions(1);
  return std::unique_ptr<ProbeDescriptor>(new ProbeDescriptor(
      "p/Probe", enter.descriptor ? enter.descriptor : "", ret.descriptor ? ret.descriptor : "",
      exception.descriptor ? exception.descriptor : "", listOf(enter), listOf(ret), listOf(exception), false, ext,
      callbackReturnType, "", exceptions));
}

// A class with one instance method whose code attribute the blocks may add
// locals to (two locals in use: this and one parameter).
struct Fixture {
  std::unique_ptr<ClassFile> classFile;
  // Points into classFile's method, so it stays valid only as long as the Fixture that owns
  // classFile.
  CodeAttribute* code;
  Fixture() {
    ClassBuilder b;
    // The code body is declared with max stack 1 and max locals 2, which is why the first local an
    // emitter adds is 2.
    b.addMethod(0x0001, "m", "(I)I", {b.attribute("Code", ClassBuilder::codeBody(1, 2, {0x1B, 0xAC}))});
    classFile = parseClass(b.build());
    code = classFile->findMethod("m", "(I)I")->getCodeAttribute();
  }
};

// The method being instrumented, as two parallel lists: the descriptor type of each parameter and
// the local slot it lives in. Entry i of types goes with entry i of locals.
struct Method {
  KVectorSafe<KString> types{4};
  KVector<int> locals{4};
  // Each pair is (type, slot); {"J", 1} puts a long at slot 1, which also takes slot 2.
  explicit Method(std::initializer_list<std::pair<const char*, int>> params) {
    for (const auto& p : params) {
      types.add(p.first);
      locals.add(p.second);
    }
  }
};

// Each case fixes the exact bytes and the exact estimate for one onEnter shape; a resultLocal of
// -1 means the callback's result is not stored.
TEST(ProbeCallbackCode, EntryBlocks) {
  struct Case {
    const char* name;
    Callback enter;
    int resultLocal;
    int thisClass;
    bool isStatic, isConstructor;
    Bytes expected;
    int estimate;
  } cases[] = {
      {"result int dropped", {"()I", {}}, -1, -1, false, false, {0xB8, 0x01, 0x01, 0x57}, 1},
      {"result long dropped", {"()J", {}}, -1, -1, false, false, {0xB8, 0x01, 0x01, 0x58}, 2},
      {"void", {"()V", {}}, -1, -1, false, false, {0xB8, 0x01, 0x01}, 0},
      {"result kept", {"()D", {}}, 6, -1, true, false, {0xB8, 0x01, 0x01, 0x39, 0x06}, 2},
      {"this in a constructor is null", {"(Ljava/lang/Object;)V", {kind(This)}}, -1, -1, false, true,
       {0x01, 0xB8, 0x01, 0x01}, 2},
      {"this of the class itself", {"(Lp/Sample;)V", {kind(This)}}, -1, -1, false, false,
       {0x2A, 0xB8, 0x01, 0x01}, 2},
      // Another This type: the result local gets its zero first (the exit
      // blocks read it either way), then the guard skips to the end.
      {"this guard", {"(Lq/T;)J", {kind(This)}}, 5, THIS_CLASS, false, false,
       {0x09, 0x37, 0x05, 0x2A, 0xC1, 0x02, 0x02, 0x99, 0x00, 0x0C, 0x2A, 0xC0, 0x02, 0x02, 0xB8, 0x01, 0x01, 0x37,
        0x05},
       4},
      {"parameters", {"(IJLjava/lang/String;)V", {param(1), param(2), param(3)}}, -1, -1, true, false,
       {0x1A, 0x1F, 0x01, 0xB8, 0x01, 0x01}, 4},
  };
  // static (int, long): locals 0 and 1
  Method method({{"I", 0}, {"J", 1}});
  // Every case gets a fresh Fixture, because emitting can add pool entries or locals to the class.
  for (const Case& c : cases) {
    Fixture f;
    auto p = probe(c.enter, NONE, NONE);
    ByteCodeGenerator g;
    int estimate = 0;
    // ENTER is passed as the callback's method ref, which is why it appears in every expected
    // call.
    ASSERT_TRUE(insertEntryCode(f.classFile.get(), g, p.get(), ENTER, c.resultLocal, c.thisClass, method.types,
                                method.locals, &estimate, c.isStatic, c.isConstructor))
        << c.name;
    EXPECT_EQ(bytesOf(g), c.expected) << c.name;
    // The estimate is the extra stack the block needs. In "parameters" the callback takes an int,
    // a long and a String, so it needs 1 + 2 + 1 = 4. In "result long dropped" the long result
    // alone needs 2.
    EXPECT_EQ(estimate, c.estimate) << c.name;
    if (c.thisClass != -1) {
      ASSERT_EQ(g.getGuardTargets().size(), 1);
      // The guard must jump to the first byte after the block, so a receiver of another type skips
      // the whole callback.
      EXPECT_EQ(g.getGuardTargets().get(0), g.getCodeLength()) << c.name;
    }
  }
}

TEST(ProbeCallbackCode, ReturnBlocks) {
  Fixture f;  // the fixture's method has two locals: the first new one is 2
  // The boxing call's pool index is taken from this fixture and spliced into the first expected
  // table.
  int integerValueOf = getValueOfIndex(f.classFile.get(), "I");
  struct Case {
    const char* name;
    Callback ret;
    const char* callbackReturnType;
    const char* methodReturn;
    int thisClass;
    bool containsSwitch;
    Bytes expected;
  } cases[] = {
      {"return value boxed, method's value kept", {"(Ljava/lang/Object;)V", {kind(ReturnValue)}}, "", "I", -1, false,
       cat({{0x59, 0x3D, 0x1C, 0xB8}, u2(integerValueOf), {0xB8, 0x01, 0x02}})},
      {"result replaces the value", {"()I", {}}, "I", "I", -1, false, {0x57, 0xB8, 0x01, 0x02}},
      {"return value stored, result replaces it", {"(I)I", {kind(ReturnValue)}}, "I", "I", -1, false,
       {0x3D, 0x1C, 0xB8, 0x01, 0x02}},
      {"String for an Object method gets null", {"(Ljava/lang/String;)V", {kind(ReturnValue)}}, "",
       "Ljava/lang/Object;", -1, false, {0x59, 0x4D, 0x01, 0xB8, 0x01, 0x02}},
      {"void method gets the zero", {"(Ljava/lang/String;J)V", {kind(ReturnValue), kind(ReturnValue)}}, "", "V",
       -1, false, {0x01, 0x09, 0xB8, 0x01, 0x02}},
      {"long value kept with dup2", {"(J)V", {kind(ReturnValue)}}, "", "J", -1, false,
       {0x5C, 0x41, 0x20, 0xB8, 0x01, 0x02}},
      // A void onReturn of a probe whose callback return type comes from
      // onUncaughtExceptionExt: the method's int stays for its ireturn.
      {"void onReturn keeps the value", {"()V", {}}, "I", "I", -1, false, {0xB8, 0x01, 0x02}},
      {"this guard", {"(Lq/T;)V", {kind(This)}}, "", "I", THIS_CLASS, false,
       {0x2A, 0xC1, 0x02, 0x02, 0x99, 0x00, 0x0A, 0x2A, 0xC0, 0x02, 0x02, 0xB8, 0x01, 0x02}},
      {"padded for a switch", {"()V", {}}, "", "I", -1, true, {0xB8, 0x01, 0x02, 0x00}},
      {"guarded and padded", {"()V", {}}, "", "V", THIS_CLASS, true,
       {0x2A, 0xC1, 0x02, 0x02, 0x99, 0x00, 0x06, 0xB8, 0x01, 0x02, 0x00, 0x00}},
  };
  // The method is an instance method, so local 0 is this and its int parameter sits in local 1.
  Method method({{"I", 1}});
  for (const Case& c : cases) {
    Fixture k;
    // Each case's fresh fixture repeats the same lookup on the same starting class, so the index
    // matches the one in the expected table.
    getValueOfIndex(k.classFile.get(), "I");  // same pool index as above
    auto p = probe(NONE, c.ret, NONE, false, c.callbackReturnType);
    ByteCodeGenerator g;
    int estimate = 0;
    // resultLocal is -1 and the last argument is onEnter's return type. No case here reads
    // OnEnterResult, so "V" is passed.
    ASSERT_TRUE(insertOnReturnCode(k.classFile.get(), k.code, g, p.get(), RETURN, -1, c.thisClass, method.types,
                                   method.locals, c.methodReturn, &estimate, false, c.containsSwitch, "V"))
        << c.name;
    EXPECT_EQ(bytesOf(g), c.expected) << c.name;
    if (c.thisClass != -1) {
      ASSERT_EQ(g.getGuardTargets().size(), 1);
      // Lands behind the call, where the padding (if any) begins.
      EXPECT_EQ(g.getGuardTargets().get(0), c.containsSwitch ? 10 : g.getCodeLength()) << c.name;
    }
  }
}

// insertOnExceptionCode returns the length of the block it wrote, or -1 on refusal. Its estimate
// is checked only as a lower bound.
TEST(ProbeCallbackCode, ExceptionBlocks) {
  struct Case {
    const char* name;
    Callback exception;
    bool ext;
    int thisClass;
    bool isStaticOrConstructor;
    bool containsSwitch;
    Bytes expected;
    int minEstimate;
  } cases[] = {
      {"thrown exception kept for the rethrow", {"(Ljava/lang/Throwable;)V", {kind(ThrownException)}}, false, -1,
       false, false, {0x59, 0x4D, 0x19, 0x02, 0xB8, 0x01, 0x03, 0xBF}, 2},
      {"ext drops the exception and returns", {"()I", {}}, true, -1, false, false, {0x57, 0xB8, 0x01, 0x03, 0xAC},
       1},
      {"ext returning long", {"(Ljava/lang/Throwable;)J", {kind(ThrownException)}}, true, -1, false, false,
       {0x4D, 0x19, 0x02, 0xB8, 0x01, 0x03, 0xAD}, 2},
      {"ext returning void", {"()V", {}}, true, -1, false, false, {0x57, 0xB8, 0x01, 0x03, 0xB1}, 1},
      {"exception left for the athrow", {"()V", {}}, false, -1, false, false, {0xB8, 0x01, 0x03, 0xBF}, 1},
      {"this is null in a constructor", {"(Ljava/lang/Object;)V", {kind(This)}}, false, -1, true, false,
       {0x01, 0xB8, 0x01, 0x03, 0xBF}, 2},
      // The guard lands on an athrow of its own: a receiver of another type
      // rethrows without the callback, and the block never runs off the end.
      {"this guard rethrows", {"()V", {}}, false, THIS_CLASS, false, false,
       {0x2A, 0xC1, 0x02, 0x02, 0x99, 0x00, 0x07, 0xB8, 0x01, 0x03, 0xBF, 0xBF}, 2},
      {"ext this guard rethrows", {"()Ljava/lang/String;", {}}, true, THIS_CLASS, false, true,
       {0x2A, 0xC1, 0x02, 0x02, 0x99, 0x00, 0x08, 0x57, 0xB8, 0x01, 0x03, 0xB0, 0xBF, 0x00, 0x00, 0x00}, 2},
      {"padded for a switch", {"()V", {}}, false, -1, false, true, {0xB8, 0x01, 0x03, 0xBF}, 1},
  };
  Method method({{"I", 1}});
  for (const Case& c : cases) {
    Fixture f;
    auto p = probe(NONE, NONE, c.exception, c.ext);
    ByteCodeGenerator g;
    // The three leading bytes show that the returned length counts only the new block and not what
    // the generator already held.
    g.nop(3);  // the block's length is its own, not the generator's
    int estimate = 0;
    int length = insertOnExceptionCode(f.classFile.get(), f.code, g, p.get(), EXCEPTION, -1, c.thisClass,
                                       method.types, method.locals, &estimate, c.isStaticOrConstructor,
                                       c.containsSwitch, "V");
    Bytes b = bytesOf(g);
    // The first three bytes are skipped so that only the block is compared.
    EXPECT_EQ(Bytes(b.begin() + 3, b.end()), c.expected) << c.name;
    EXPECT_EQ(length, (int)c.expected.size()) << c.name;
    EXPECT_GE(estimate, c.minEstimate) << c.name;
    if (c.thisClass != -1) {
      ASSERT_EQ(g.getGuardTargets().size(), 1);
      // Guard targets are offsets into the whole generator, prefix included, so they index b
      // directly. The byte there must be the block's own rethrow.
      EXPECT_EQ(b.at(g.getGuardTargets().get(0)), 0xBF) << c.name;
    }
  }
}

// onEnter returns a long, kept in local 4, and both exit callbacks take it as an argument ahead of
// the others.
TEST(ProbeCallbackCode, OnEnterResultReachesTheExitCallbacks) {
  Fixture f;
  auto p = probe({"()J", {}}, {"(JLjava/lang/Object;)V", {kind(OnEnterResult), param(1)}},
                 {"(J)V", {kind(OnEnterResult)}});
  int integerValueOf = getValueOfIndex(f.classFile.get(), "I");
  Method method({{"I", 1}});
  ByteCodeGenerator ret;
  int estimate = 0;
  // The last argument "J" is onEnter's return type; it tells the block to reload local 4 as a
  // long.
  ASSERT_TRUE(insertOnReturnCode(f.classFile.get(), f.code, ret, p.get(), RETURN, 4, -1, method.types,
                                 method.locals, "I", &estimate, false, false, "J"));
  EXPECT_EQ(bytesOf(ret), cat({{0x16, 0x04, 0x1B, 0xB8}, u2(integerValueOf), {0xB8, 0x01, 0x02}}));
  // 1 (the method's int) + 2 (the long) + 1 (the boxed int) = 4.
  EXPECT_EQ(estimate, 4);  // the method's int under a long and a boxed int

  ByteCodeGenerator exc;
  estimate = 0;
  EXPECT_EQ(insertOnExceptionCode(f.classFile.get(), f.code, exc, p.get(), EXCEPTION, 4, -1, method.types,
                                  method.locals, &estimate, false, false, "J"),
            6);
  EXPECT_EQ(bytesOf(exc), (Bytes{0x16, 0x04, 0xB8, 0x01, 0x03, 0xBF}));
  // The caught exception's reference (1) stays under the reloaded long (2), which makes 3.
  EXPECT_EQ(estimate, 3);
}

// Input a probe class or a loading class can carry that no block can turn
// into code: refused with nothing emitted and no local added.
TEST(ProbeCallbackCode, UnusableInputIsRefused) {
  Method method({{"I", 1}});
  // "Q" is not a valid field type descriptor.
  Method garbage({{"Q", 1}});
  // Two types but, after removeLast, only one local slot, so the two parallel lists differ in
  // length.
  Method shortLocals({{"I", 1}, {"J", 2}});
  shortLocals.locals.removeLast();
  struct Case {
    const char* name;
    Callback callback;
    const Method* method;
    int thisClass;
    bool isStatic;
    const char* methodReturn;
    bool ext;
    const char* callbackReturnType;
  } cases[] = {
      {"malformed descriptor", {"(Q)V", {param(1)}}, &method, -1, false, "I", false, ""},
      {"fewer declared types than parameters", {"()V", {param(1)}}, &method, -1, false, "I", false, ""},
      {"more declared types than parameters", {"(II)V", {param(1)}}, &method, -1, false, "I", false, ""},
      {"param index 0", {"(I)V", {param(0)}}, &method, -1, false, "I", false, ""},
      {"kind none", {"(I)V", {kind(CallbackParameterNone)}}, &method, -1, false, "I", false, ""},
      {"method parameter type garbage", {"(I)V", {param(1)}}, &garbage, -1, false, "I", false, ""},
      {"fewer locals than parameters", {"()V", {}}, &shortLocals, -1, false, "I", false, ""},
      {"guard in a static method", {"()V", {}}, &method, THIS_CLASS, true, "I", false, ""},
      {"result local missing", {"(I)V", {kind(OnEnterResult)}}, &method, -1, false, "I", false, ""},
  };
  // Each case is tried in all three blocks, with the callback placed only in the block under test.
  for (const Case& c : cases) {
    for (int block = 0; block < 3; block++) {
      Fixture f;
      // Max locals is recorded first so the test can show a refused block added no local.
      int locals = f.code->getMaxLocals();
      auto p = probe(block == 0 ? c.callback : NONE, block == 1 ? c.callback : NONE, block == 2 ? c.callback : NONE,
                     c.ext, c.callbackReturnType);
      ByteCodeGenerator g;
      int estimate = 0;
      bool accepted;
      if (block == 0) {
        accepted = insertEntryCode(f.classFile.get(), g, p.get(), ENTER, -1, c.thisClass, c.method->types,
                                   c.method->locals, &estimate, c.isStatic, false);
      } else if (block == 1) {
        accepted = insertOnReturnCode(f.classFile.get(), f.code, g, p.get(), RETURN, -1, c.thisClass,
                                      c.method->types, c.method->locals, c.methodReturn, &estimate, c.isStatic,
                                      false, "V");
      } else {
        accepted = insertOnExceptionCode(f.classFile.get(), f.code, g, p.get(), EXCEPTION, -1, c.thisClass,
                                         c.method->types, c.method->locals, &estimate, c.isStatic, false,
                                         "V") != -1;
      }
      EXPECT_FALSE(accepted) << c.name << " in block " << block;
      EXPECT_EQ(g.getCodeLength(), 0) << c.name << " in block " << block;
      // Refusal must leave the class as it was, not just the generator.
      EXPECT_EQ(f.code->getMaxLocals(), locals) << c.name << " in block " << block;
    }
  }

  // Kinds a block does not allow, and types that do not fit the method.
  struct BlockCase {
    const char* name;
    int block;
    Callback callback;
    const char* methodReturn;
    bool ext;
    const char* callbackReturnType;
  } blockCases[] = {
      {"return value at entry", 0, {"(I)V", {kind(ReturnValue)}}, "I", false, ""},
      {"exception at entry", 0, {"(Ljava/lang/Throwable;)V", {kind(ThrownException)}}, "I", false, ""},
      {"result at entry", 0, {"(I)V", {kind(OnEnterResult)}}, "I", false, ""},
      {"exception in onReturn", 1, {"(Ljava/lang/Throwable;)V", {kind(ThrownException)}}, "I", false, ""},
      {"return value in the handler", 2, {"(I)V", {kind(ReturnValue)}}, "I", false, ""},
      {"onReturn result of another type", 1, {"()J", {}}, "I", false, "J"},
      {"method return type garbage", 1, {"()V", {}}, "Q", false, ""},
      {"onUncaughtException returning a value", 2, {"()I", {}}, "I", false, ""},
      {"onUncaughtExceptionExt returning garbage", 2, {"()Q", {}}, "I", true, ""},
  };
  // Here a result local (3) and an int onEnter type are supplied, so OnEnterResult is loadable.
  // Each refusal comes from the kind being barred in that block or from a type mismatch.
  for (const BlockCase& c : blockCases) {
    Fixture f;
    auto p = probe(c.block == 0 ? c.callback : NONE, c.block == 1 ? c.callback : NONE,
                   c.block == 2 ? c.callback : NONE, c.ext, c.callbackReturnType);
    ByteCodeGenerator g;
    int estimate = 0;
    bool accepted;
    if (c.block == 0) {
      accepted = insertEntryCode(f.classFile.get(), g, p.get(), ENTER, 3, -1, method.types, method.locals, &estimate,
                                 false, false);
    } else if (c.block == 1) {
      accepted = insertOnReturnCode(f.classFile.get(), f.code, g, p.get(), RETURN, 3, -1, method.types,
                                    method.locals, c.methodReturn, &estimate, false, false, "I");
    } else {
      accepted = insertOnExceptionCode(f.classFile.get(), f.code, g, p.get(), EXCEPTION, 3, -1, method.types,
                                       method.locals, &estimate, false, false, "I") != -1;
    }
    EXPECT_FALSE(accepted) << c.name;
    EXPECT_EQ(g.getCodeLength(), 0) << c.name;
  }
}

#ifdef CVP_VERIFY_CLASSES

// Real methods made of the blocks and a small body, the way the rewriter
// lays them out (entry block first, a return block in front of each return,
// the exception block as a catch-all handler behind the code), each block's
// estimate as the only stack allowance, checked by ASM and by the JVM's
// verifier. Version 49, so the verifier infers the types at the guard
// targets itself (frames are the rewriter's work).
class VerifiedClass {
 public:
  // Builds p/Target with one small method per scenario below; codeBody takes max stack, max locals
  // and the code bytes.
  VerifiedClass() {
    ClassBuilder b;
    b.major = 49;
    b.thisName = "p/Target";
    // The constructor's body calls this method ref for its super() call.
    int objectInit = b.methodRef("java/lang/Object", "<init>", "()V");
    // Wraps a body into the method's single Code attribute.
    auto code = [&b](int stack, int locals, const Bytes& body) {
      return std::vector<Bytes>{b.attribute("Code", ClassBuilder::codeBody(stack, locals, body))};
    };
    b.addMethod(0x0001, "a", "(IJLjava/lang/String;D)J", code(2, 7, {0x20, 0xAD}));
    b.addMethod(0x0009, "b", "(I)I", code(1, 1, {0x1A, 0xAC}));
    b.addMethod(0x0009, "c", "()J", code(2, 0, {0x09, 0xAD}));
    b.addMethod(0x0001, "d", "()J", code(2, 1, {0x0A, 0xAD}));
    b.addMethod(0x0001, "e", "(Ljava/lang/Object;)V", code(1, 2, {0x01, 0xBF}));
    b.addMethod(0x0009, "f", "()V", code(0, 0, {0xB1}));
    b.addMethod(0x0001, "<init>", "()V", code(1, 1, cat({{0x2A, 0xB7}, u2(objectInit), {0xB1}})));
    myClass = parseClass(b.build());
    // Pool index of java/lang/Runnable, used as the guard type in the guarded scenarios.
    myRunnable = myClass->findOrCreateConstantClass(myClass->findOrCreateUtf8("java/lang/Runnable"));
  }

  ClassFile* get() { return myClass.get(); }
  CodeAttribute* code(const char* name, const char* descriptor) {
    return myClass->findMethod(name, descriptor)->getCodeAttribute();
  }
  int runnable() const { return myRunnable; }
  // Finds or adds a p/Probe method ref, so repeated calls with the same name and descriptor give
  // the same index.
  int ref(const char* name, const char* descriptor) {
    int probeClass = myClass->findOrCreateConstantClass(myClass->findOrCreateUtf8("p/Probe"));
    return myClass->findOrCreateMethodRef(probeClass, myClass->findOrCreateUtf8(name),
                                          myClass->findOrCreateUtf8(descriptor));
  }
  Bytes body(const char* name, const char* descriptor) {
    CodeAttribute* c = code(name, descriptor);
    return Bytes(c->getCode(), c->getCode() + c->getCodeLength());
  }
  // code, then a catch-all row over [0, handler) when handler > 0.
  void install(const char* name, const char* descriptor, const Bytes& bytes, std::initializer_list<int> estimates,
               int rangeStart = 0, int handler = -1) {
    // Replaces the method's code with the spliced bytes.
    CodeAttribute* c = code(name, descriptor);
    c->setCode(bytes.data(), (int)bytes.size());
    // Raises max stack to at least each block's estimate; nothing else widens it, so an estimate
    // that is too low fails verification.
    for (int e : estimates) c->ensureStackCapacity(e);
    // The handler row covers [rangeStart, handler) and starts its handler at handler, where the
    // exception block is appended.
    if (handler > 0) c->addExceptionHandler(rangeStart, handler, handler);
  }

 private:
  std::unique_ptr<ClassFile> myClass;
  int myRunnable;
};

TEST(ProbeCallbackCode, BlocksVerifyInRealMethods) {
  VerifiedClass v;
  ClassFile* c = v.get();

  {  // entry: converted parameters, all of them, a guarded receiver, a kept long result
    const char* d = "(IJLjava/lang/String;D)J";
    auto p = probe({"(Ljava/lang/Object;J[Ljava/lang/Object;Ljava/lang/Runnable;DLjava/lang/String;)J",
                    {param(1), param(2), kind(Params), kind(This), param(4), param(9)}},
                   NONE, NONE);
    Method m({{"I", 1}, {"J", 2}, {"Ljava/lang/String;", 4}, {"D", 5}});
    // A fresh local slot in which the entry block stores the callback's long result.
    int resultLocal = v.code("a", d)->addLocalVariableToTable();
    ByteCodeGenerator g;
    int estimate = 0;
    ASSERT_TRUE(insertEntryCode(c, g, p.get(), v.ref("onEnter", p->myOnEnterDescriptor.c_str()), resultLocal,
                                v.runnable(), m.types, m.locals, &estimate, false, false));
    // The entry block goes in front of the original body.
    v.install("a", d, cat({bytesOf(g), v.body("a", d)}), {estimate});
  }
  {  // return: the value boxed and as itself, a parameter, all parameters; onReturn's int replaces it
    auto p = probe(NONE, {"(Ljava/lang/Object;II[Ljava/lang/Object;)I",
                          {kind(ReturnValue), kind(ReturnValue), param(1), kind(Params)}},
                   NONE, false, "I");
    Method m({{"I", 0}});
    ByteCodeGenerator g;
    int estimate = 0;
    ASSERT_TRUE(insertOnReturnCode(c, v.code("b", "(I)I"), g, p.get(), v.ref("onReturn", p->myOnReturnDescriptor.c_str()),
                                   -1, -1, m.types, m.locals, "I", &estimate, true, false, "V"));
    // The int is loaded before the block and returned after it, so the block runs with the
    // method's value on the stack, as it would in front of a return.
    v.install("b", "(I)I", cat({{0x1A}, bytesOf(g), {0xAC}}), {estimate});
  }
  {  // return: a long kept under its boxed copy
    auto p = probe(NONE, {"(Ljava/lang/Object;)V", {kind(ReturnValue)}}, NONE);
    Method m({});
    ByteCodeGenerator g;
    int estimate = 0;
    ASSERT_TRUE(insertOnReturnCode(c, v.code("c", "()J"), g, p.get(), v.ref("onReturn", p->myOnReturnDescriptor.c_str()),
                                   -1, -1, m.types, m.locals, "J", &estimate, true, false, "V"));
    // The long constant is pushed before the block, so the block must keep it under its boxed
    // copy.
    v.install("c", "()J", cat({{0x09}, bytesOf(g), {0xAD}}), {estimate});
  }
  {  // a void onReturn of a probe whose long comes from onUncaughtExceptionExt;
     // both blocks guarded
    auto p = probe(NONE, {"(Ljava/lang/Runnable;J)V", {kind(This), kind(ReturnValue)}}, {"()J", {}}, true, "J");
    Method m({});
    ByteCodeGenerator ret;
    int returnEstimate = 0;
    ASSERT_TRUE(insertOnReturnCode(c, v.code("d", "()J"), ret, p.get(),
                                   v.ref("onReturn", p->myOnReturnDescriptor.c_str()), -1, v.runnable(), m.types,
                                   m.locals, "J", &returnEstimate, false, false, "V"));
    ByteCodeGenerator exc;
    int exceptionEstimate = 0;
    ASSERT_GT(insertOnExceptionCode(c, v.code("d", "()J"), exc, p.get(),
                                    v.ref("onUncaughtExceptionExt", p->myOnExceptionDescriptor.c_str()), -1,
                                    v.runnable(), m.types, m.locals, &exceptionEstimate, false, false, "V"),
              0);
    // The normal path comes first; its length is where the exception handler begins.
    Bytes code = cat({{0x0A}, bytesOf(ret), {0xAD}});
    int handler = (int)code.size();
    // Both blocks share one method, so both estimates are applied.
    v.install("d", "()J", cat({code, bytesOf(exc)}), {returnEstimate, exceptionEstimate}, 0, handler);
  }
  {  // entry result read by a guarded handler that rethrows
    const char* d = "(Ljava/lang/Object;)V";
    auto p = probe({"()I", {}}, NONE,
                   {"(Ljava/lang/Throwable;ILjava/lang/Runnable;Ljava/lang/Object;)V",
                    {kind(ThrownException), kind(OnEnterResult), kind(This), param(1)}});
    Method m({{"Ljava/lang/Object;", 1}});
    // The entry block writes this slot, and the exception block reads it back.
    int resultLocal = v.code("e", d)->addLocalVariableToTable();
    ByteCodeGenerator entry;
    int entryEstimate = 0;
    ASSERT_TRUE(insertEntryCode(c, entry, p.get(), v.ref("onEnter", "()I"), resultLocal, v.runnable(), m.types,
                                m.locals, &entryEstimate, false, false));
    ByteCodeGenerator exc;
    int exceptionEstimate = 0;
    ASSERT_GT(insertOnExceptionCode(c, v.code("e", d), exc, p.get(),
                                    v.ref("onUncaughtException", p->myOnExceptionDescriptor.c_str()), resultLocal,
                                    v.runnable(), m.types, m.locals, &exceptionEstimate, false, false, "I"),
              0);
    Bytes code = cat({bytesOf(entry), v.body("e", d)});
    int handler = (int)code.size();
    // The handler range starts after the entry block, so the result local is already written at
    // every point where the handler can be entered.
    v.install("e", d, cat({code, bytesOf(exc)}), {entryEstimate, exceptionEstimate}, entry.getCodeLength(), handler);
  }
  {  // a method with no stack of its own and a callback that returns a long
    auto p = probe({"()J", {}}, NONE, NONE);
    Method m({});
    ByteCodeGenerator g;
    int estimate = 0;
    ASSERT_TRUE(insertEntryCode(c, g, p.get(), v.ref("onEnter", "()J"), -1, -1, m.types, m.locals, &estimate, true,
                                false));
    // Method f declares max stack 0, so the room for onEnter's long comes only from the estimate.
    v.install("f", "()V", cat({bytesOf(g), v.body("f", "()V")}), {estimate});
  }
  {  // a constructor: null before super(), the object before its return
    auto p = probe({"(Ljava/lang/Object;)V", {kind(This)}}, {"(Ljava/lang/Object;)V", {kind(This)}}, NONE);
    Method m({});
    ByteCodeGenerator entry;
    int entryEstimate = 0;
    ASSERT_TRUE(insertEntryCode(c, entry, p.get(), v.ref("onEnter", p->myOnEnterDescriptor.c_str()), -1, -1,
                                m.types, m.locals, &entryEstimate, false, true));
    ByteCodeGenerator ret;
    int returnEstimate = 0;
    ASSERT_TRUE(insertOnReturnCode(c, v.code("<init>", "()V"), ret, p.get(),
                                   v.ref("onReturn", p->myOnReturnDescriptor.c_str()), -1, -1, m.types, m.locals, "V",
                                   &returnEstimate, false, false, "V"));
    Bytes body = v.body("<init>", "()V");
    // The body's last byte, its return, is dropped so the return block goes between super() and
    // the re-added return. The entry block runs before super().
    v.install("<init>", "()V",
              cat({bytesOf(entry), Bytes(body.begin(), body.end() - 1), bytesOf(ret), {0xB1}}),
              {entryEstimate, returnEstimate});
  }

  // mkdtemp replaces the XXXXXX suffix in place; the p subdirectory matches the class's package p.
  char dir[] = "/tmp/cvp-probecode-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(system((std::string("mkdir -p ") + dir + "/p").c_str()), 0);
  // Serializes the class after all the installs above.
  Bytes bytes = writeClass(*c);
  {
    std::ofstream out(std::string(dir) + "/p/Target.class", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
  // The external verifier gets the directory with both --asm and --jvm; a non-zero exit status
  // fails the test.
  std::string command = std::string(CVP_VERIFY_CLASSES) + " --asm --jvm " + dir;
  EXPECT_EQ(system(command.c_str()), 0) << command;
  // Removes the temporary directory even when verification failed, since EXPECT_EQ does not stop
  // the test.
  EXPECT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}

#endif

}  // namespace
