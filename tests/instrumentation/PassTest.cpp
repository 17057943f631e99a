#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ClassBuilder.h"
#include "classfile/StackMapFrames.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/JumpWidening.h"
#include "instrumentation/OpCodes.h"
#include "instrumentation/TracingAllocationPass.h"

namespace {

// Method ids without a database; records the flags the driver sets.
class FakeProvider : public MethodIDProvider {
 public:
  int getMethodID(const char*, const char*, const char*) const override { return 5; }
  void addMethodFlags(int, int flags) const override { myFlags |= flags; }
  mutable int myFlags = 0;
};

struct Fixture {
  ClassBuilder b;
  int entry, exit, init, xClass, xInit, yClass, yInit, initCopy, initSuperCopy;

  explicit Fixture(int major = 49) {
    b.major = major;
    // The Callback Methodrefs first, so the passes' indexes are known.
    entry = b.methodRef("com/corvane/runtime/Callback", "cvpMethodEntry", "(SS)V");
    exit = b.methodRef("com/corvane/runtime/Callback", "cvpMethodExit", "(SS)V");
    init = b.methodRef("com/corvane/runtime/Callback", "cvpInit", "(Ljava/lang/Object;I)I");
    xClass = b.cls("p/X");
    xInit = b.methodRef("p/X", "<init>", "()V");
    yClass = b.cls("p/Y");
    yInit = b.methodRef("p/Y", "<init>", "(Lp/X;)V");
    initCopy = b.methodRef("com/corvane/runtime/Callback", "cvpInitCopy", "(Ljava/lang/Object;I)I");
    initSuperCopy = b.methodRef("com/corvane/runtime/Callback", "cvpInitSuperCopy", "(Ljava/lang/Object;I)I");
  }
  void method(const char* descriptor, int maxStack, int maxLocals, const Bytes& code, int flags = 0x0009,
              const std::vector<Bytes>& attributes = {}) {
    b.addMethod(flags, "m", descriptor, {b.attribute("Code", ClassBuilder::codeBody(maxStack, maxLocals, code, {}, attributes))});
  }
  std::unique_ptr<ClassFile> parse() { return parseClass(b.build()); }
  CallbackRefs refs() const { return CallbackRefs{entry, exit, init, initCopy, initSuperCopy}; }
};

Bytes codeOf(const MethodInfo* method) {
  const CodeAttribute* code = method->getCodeAttribute();
  return Bytes(code->getCode(), code->getCode() + code->getCodeLength());
}

Bytes u2(int v) { return Bytes{(unsigned char)(v >> 8), (unsigned char)v}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

PassResult run(Fixture& f, ClassFile* c, bool alloc, bool tracing, OverflowSet* overflow = nullptr) {
  KString reason;
  PassResult r = instrumentMethodForTracingAllocation(5, c, c->getMethods().get(0), f.refs(), alloc, tracing, overflow,
                                                      &reason);
  EXPECT_NE(r, PassResult::kRejected) << reason.c_str();
  return r;
}

TEST(TracingAllocationPass, TracingPutsExitCodeWhereBranchesToReturnsLand) {
  Fixture f;
  // iload_0; ifeq -> 5; return; 5: return
  f.method("(I)V", 1, 1, {0x1A, 0x99, 0x00, 0x04, 0xB1, 0xB1});
  auto c = f.parse();
  ASSERT_EQ(run(f, c.get(), false, true), PassResult::kEdited);
  Bytes entry = cat({{0x11}, u2(5), {0x11, 0, 0, 0xB8}, u2(f.entry)});
  Bytes exitBlock = cat({{0x11}, u2(5), {0x11, 0, 0, 0xB8}, u2(f.exit)});
  // The branch lands on the second return's exit block (9 + 14 = 23).
  Bytes expected = cat({entry, {0x1A, 0x99, 0x00, 0x0D}, exitBlock, {0xB1}, exitBlock, {0xB1}});
  EXPECT_EQ(codeOf(c->getMethods().get(0)), expected);
  EXPECT_EQ((int)expected.size(), 6 + 9 * 3);
  EXPECT_EQ(c->getMethods().get(0)->getCodeAttribute()->getMaxStack(), 3);
}

TEST(TracingAllocationPass, AllocationShapes) {
  struct Case {
    const char* name;
    Bytes (*code)(const Fixture&);
    Bytes (*expectedBody)(const Fixture&, int v);
  };
  auto newEnd = [](const Fixture& f, int first, int v) {
    return cat({{(unsigned char)first, 0xC4, 0x15}, u2(v), {0xB8}, u2(f.init), {0xC4, 0x36}, u2(v)});
  };
  static decltype(newEnd) ne = newEnd;
  const Case cases[] = {
      {"new, dup, <init>: the block after the call duplicates the reference",
       [](const Fixture& f) { return cat({{0xBB}, u2(f.xClass), {0x59, 0xB7}, u2(f.xInit), {0x57, 0xB1}}); },
       [](const Fixture& f, int v) {
         return cat({{0xBB}, u2(f.xClass), {0x59, 0xB7}, u2(f.xInit), ne(f, 0x59, v), {0x57, 0xB1}});
       }},
      {"new without dup: a dup after the new feeds the block after the call",
       [](const Fixture& f) { return cat({{0xBB}, u2(f.xClass), {0x4B, 0x2B, 0xB7}, u2(f.xInit), {0xB1}}); },
       [](const Fixture& f, int v) {
         return cat({{0xBB}, u2(f.xClass), {0x59, 0, 0, 0}, {0x4B, 0x2B, 0xB7}, u2(f.xInit), ne(f, 0x00, v), {0xB1}});
       }},
      {"new, dup_x1: the reference is buried, no callback",
       [](const Fixture& f) {
         return cat({{0x01, 0xBB}, u2(f.xClass), {0x5A, 0xB7}, u2(f.xInit), {0x57, 0x57, 0xB1}});
       },
       nullptr},
      {"nested: each call completes its own allocation",
       [](const Fixture& f) {
         return cat({{0xBB}, u2(f.yClass), {0x59, 0xBB}, u2(f.xClass), {0x59, 0xB7}, u2(f.xInit), {0xB7},
                     u2(f.yInit), {0x57, 0xB1}});
       },
       [](const Fixture& f, int v) {
         return cat({{0xBB}, u2(f.yClass), {0x59, 0xBB}, u2(f.xClass), {0x59, 0xB7}, u2(f.xInit), ne(f, 0x59, v),
                     {0xB7}, u2(f.yInit), ne(f, 0x59, v), {0x57, 0xB1}});
       }},
      {"newarray: the array goes to cvpInit",
       [](const Fixture&) { return Bytes{0x04, 0xBC, 0x0A, 0x57, 0xB1}; },
       [](const Fixture& f, int v) {
         return cat({{0x04, 0xBC, 0x0A}, {0x59, 0xC4, 0x15}, u2(v), {0xB8}, u2(f.init), {0xC4, 0x36}, u2(v),
                     {0x57, 0xB1}});
       }},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.method("()V", 3, 2, k.code(f));
    auto c = f.parse();
    MethodInfo* m = c->getMethods().get(0);
    Bytes before = codeOf(m);
    PassResult r = run(f, c.get(), true, false);
    if (k.expectedBody == nullptr) {
      EXPECT_EQ(r, PassResult::kNothingToDo) << k.name;
      EXPECT_EQ(codeOf(m), before) << k.name;
      continue;
    }
    ASSERT_EQ(r, PassResult::kEdited) << k.name;
    int v = 2;  // the old max locals
    Bytes entry = cat({{0x02, 0xC4, 0x36}, u2(v), {0, 0, 0}});
    EXPECT_EQ(codeOf(m), cat({entry, k.expectedBody(f, v)})) << k.name;
    EXPECT_EQ(m->getCodeAttribute()->getMaxLocals(), 4) << k.name;
  }
}

// Calls whose answer is a new object that compiled code makes without any
// bytecode of the callee's: the answer goes to cvpInit where the call
// returns, or to cvpInitCopy where an override of clone() may answer an
// object that exists already, or to cvpInitSuperCopy for a super.clone()
// naming a class other than Object (which runs that class's override, or
// Object.clone when none declares one). Other calls, even of similar
// names, get nothing.
TEST(TracingAllocationPass, CallsThatAnswerNewObjects) {
  struct Case {
    const char* owner;
    const char* name;
    const char* descriptor;
    unsigned char opcode;  // invokevirtual, invokespecial, invokestatic, invokeinterface
    Bytes arguments;       // pushed before the call (the receiver included)
    bool reported;
    bool copy = false;     // reported to cvpInitCopy
    bool superCopy = false;  // reported to cvpInitSuperCopy
  } cases[] = {
      {"[I", "clone", "()Ljava/lang/Object;", 0xB6, {0x01}, true},
      {"[[Ljava/lang/String;", "clone", "()Ljava/lang/Object;", 0xB6, {0x01}, true},
      {"java/lang/Object", "clone", "()Ljava/lang/Object;", 0xB7, {0x2A}, true},  // super.clone()
      {"p/Page", "clone", "()Lp/Page;", 0xB6, {0x01}, true, true},                // a covariant override
      {"p/Copyable", "clone", "()Ljava/lang/Object;", 0xB9, {0x01}, true, true},
      {"java/lang/Object", "clone", "()Ljava/lang/Object;", 0xB6, {0x01}, true, true},  // in java.lang
      {"java/util/Arrays", "copyOf", "([Ljava/lang/Object;ILjava/lang/Class;)[Ljava/lang/Object;", 0xB8,
       {0x01, 0x03, 0x01}, true},
      {"java/util/Arrays", "copyOfRange", "([Ljava/lang/Object;IILjava/lang/Class;)[Ljava/lang/Object;", 0xB8,
       {0x01, 0x03, 0x03, 0x01}, true},
      {"java/lang/reflect/Array", "newArray", "(Ljava/lang/Class;I)Ljava/lang/Object;", 0xB8, {0x01, 0x03}, true},
      {"jdk/internal/misc/Unsafe", "allocateInstance", "(Ljava/lang/Class;)Ljava/lang/Object;", 0xB6,
       {0x01, 0x01}, true},
      {"java/lang/StringUTF16", "toBytes", "([CII)[B", 0xB8, {0x01, 0x03, 0x03}, true},
      // Its body allocates with bytecode of its own, which reports.
      {"java/util/Arrays", "copyOf", "([II)[I", 0xB8, {0x01, 0x03}, false},
      {"p/Page", "clone", "(I)Lp/Page;", 0xB6, {0x01, 0x03}, false},  // takes an argument
      {"p/Page", "clone", "()I", 0xB6, {0x01}, false},                // answers no reference
      {"p/Page", "clone", "()Lp/Page;", 0xB8, {}, false},             // static
      {"java/lang/StringUTF16", "toBytes", "([CII)[B", 0xB6, {0x01, 0x01, 0x03, 0x03}, false},
      // super.clone() naming the superclass: its override or Object.clone.
      {"p/Base", "clone", "()Ljava/lang/Object;", 0xB7, {0x2A}, true, false, true},
  };
  for (const Case& k : cases) {
    const std::string label = std::string(k.owner) + "." + k.name + k.descriptor;
    Fixture f;
    int ref = 0;
    if (k.opcode == 0xB9) {
      ref = f.b.entry(11, cat({u2(f.b.cls(k.owner)), u2(f.b.nameAndType(k.name, k.descriptor))}));
    } else {
      ref = f.b.methodRef(k.owner, k.name, k.descriptor);
    }
    Bytes call = cat({{k.opcode}, u2(ref)});
    if (k.opcode == 0xB9) {
      call.push_back(1);
      call.push_back(0);
    }
    f.method("()V", 4, 2, cat({k.arguments, call, {0x57, 0xB1}}), 0x0001);
    auto c = f.parse();
    MethodInfo* m = c->getMethods().get(0);
    PassResult r = run(f, c.get(), true, false);
    if (!k.reported) {
      EXPECT_EQ(r, PassResult::kNothingToDo) << label;
      continue;
    }
    ASSERT_EQ(r, PassResult::kEdited) << label;
    const int v = 2;
    Bytes entry = cat({{0x02, 0xC4, 0x36}, u2(v), {0, 0, 0}});
    Bytes report = cat({{0x59, 0xC4, 0x15}, u2(v), {0xB8}, u2(k.copy ? f.initCopy : k.superCopy ? f.initSuperCopy : f.init), {0xC4, 0x36}, u2(v)});
    EXPECT_EQ(codeOf(m), cat({entry, k.arguments, call, report, {0x57, 0xB1}})) << label;
  }
  // Without allocation recording the calls stay as they are.
  Fixture f;
  const int ref = f.b.methodRef("[I", "clone", "()Ljava/lang/Object;");
  f.method("()V", 1, 0, cat({{0x01, 0xB6}, u2(ref), {0x57, 0xB1}}));
  auto c = f.parse();
  EXPECT_EQ(run(f, c.get(), false, false), PassResult::kNothingToDo);
}

TEST(TracingAllocationPass, UnreadableCodeIsLeftAlone) {
  const Bytes codes[] = {
      {0xCB, 0xB1},                    // undefined opcode
      {0x03, 0xAA, 0, 0, 0, 0, 0, 0},  // tableswitch cut short
      {0xA7, 0x7F, 0x00},              // goto far outside the code
  };
  for (const Bytes& code : codes) {
    Fixture f;
    f.method("()V", 2, 0, code);
    auto c = f.parse();
    KString reason;
    EXPECT_EQ(instrumentMethodForTracingAllocation(5, c.get(), c->getMethods().get(0), f.refs(), true, true, nullptr,
                                                   &reason),
              PassResult::kRejected);
    EXPECT_EQ(codeOf(c->getMethods().get(0)), code);
  }
}

// max_stack and max_locals are u2: a method above 32767 keeps what it needs
// plus what the blocks add, and one whose needs would pass 65535 is left
// as it is.
TEST(TracingAllocationPass, LimitsAboveSignedShort) {
  struct Case {
    const char* what;
    int maxStack, maxLocals;
    Bytes code;
    PassResult result;
    int stackAfter, localsAfter;
  } cases[] = {
      {"stack 40000", 40000, 0, {0xB1}, PassResult::kEdited, 40002, 0},
      {"stack 65533", 65533, 0, {0xB1}, PassResult::kEdited, 65535, 0},
      {"stack 65534", 65534, 0, {0xB1}, PassResult::kRejected, 65534, 0},
      // iconst_1; newarray int; pop; return: the index local goes to 40000.
      {"locals 40000", 1, 40000, {0x04, 0xBC, 0x0A, 0x57, 0xB1}, PassResult::kEdited, 3, 40002},
      {"locals 65534", 1, 65534, {0x04, 0xBC, 0x0A, 0x57, 0xB1}, PassResult::kRejected, 1, 65534},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.method("()V", k.maxStack, k.maxLocals, k.code);
    auto c = f.parse();
    KString reason;
    EXPECT_EQ(k.result, instrumentMethodForTracingAllocation(5, c.get(), c->getMethods().get(0), f.refs(), true, true,
                                                             nullptr, &reason))
        << k.what;
    const CodeAttribute* code = c->getMethods().get(0)->getCodeAttribute();
    EXPECT_EQ(k.stackAfter, code->getMaxStack()) << k.what;
    EXPECT_EQ(k.localsAfter, code->getMaxLocals()) << k.what;
    if (k.result != PassResult::kEdited) {
      EXPECT_EQ(k.code, codeOf(c->getMethods().get(0))) << k.what;
    }
  }
}

TEST(TracingAllocationPass, FramesMoveAndGainTheIndexLocal) {
  Fixture f(52);
  // static (I)V: loop: iload_0; ifeq end; iconst_1; newarray int; pop; goto loop; end: return
  Bytes code = {0x1A, 0x99, 0x00, 0x0A, 0x04, 0xBC, 0x0A, 0x57, 0xA7, 0xFF, 0xF8, 0xB1};
  // Frames: same at 0, same at 11.
  Bytes table = {0x00, 0x02, 0x00, 0x0A};
  f.method("(I)V", 2, 2, code, 0x0009, {f.b.attribute("StackMapTable", table)});
  auto c = f.parse();
  ASSERT_EQ(run(f, c.get(), true, true), PassResult::kEdited);
  std::vector<StackMapFrame> frames;
  KString error;
  ASSERT_TRUE(StackMapFrames::decodeMethod(*c, *c->getMethods().get(0), frames, &error)) << error.c_str();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].myOffset, 14);  // the loop head after the 14-byte entry
  EXPECT_EQ(frames[1].myOffset, 14 + 11 + 12);  // the exit block of the return
  for (const StackMapFrame& frame : frames) {
    ASSERT_EQ(frame.myLocals.size(), 3u);
    EXPECT_EQ(frame.myLocals[1].myTag, (int)VerificationType::TOP);
    EXPECT_EQ(frame.myLocals[2].myTag, (int)VerificationType::INTEGER);
  }
}

// A conditional branch over many returns: after the exit blocks its target
// is out of 16-bit reach, the driver widens it and instruments again.
Bytes longBranchMethod(int copies) {
  Bytes code = {0x1A, 0x99};
  int span = 3 + 5 * copies;
  code.push_back((unsigned char)(span >> 8));
  code.push_back((unsigned char)span);
  for (int i = 0; i < copies; i++) {
    code.insert(code.end(), {0x1A, 0x9A, 0x00, 0x04, 0xB1});  // iload_0; ifne +4; return
  }
  code.push_back(0xB1);
  return code;
}

TEST(ClassInstrumenter, WidensBranchesThatOverflowAndRetries) {
  for (int major : {49, 52}) {
    Fixture f(major);
    std::vector<Bytes> attributes;
    if (major >= 50) {
      // Frames at every ifne target, the last one the far target: all 'same'.
      ByteWriter w;
      w.u2(3000);
      w.u1(9);  // offset 9: the first ifne target
      for (int i = 1; i < 3000; i++) w.u1(4);  // then every 5 bytes up to the final return
      attributes.push_back(f.b.attribute("StackMapTable", w.bytes));
    }
    f.method("(I)V", 1, 1, longBranchMethod(3000), 0x0009, attributes);
    auto c = f.parse();
    FakeProvider provider;
    ASSERT_TRUE(instrumentForTracingAllocationJ2EE(&provider, c.get(), false, true, false)) << major;
    EXPECT_EQ(provider.myFlags & 0x80, 0x80) << major;
    Bytes out = codeOf(c->getMethods().get(0));
    // entry (9), iload_0, then the widened branch: 3 nops, ifne +8, goto_w.
    ASSERT_GT(out.size(), 21u);
    EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 16), (Bytes{0, 0, 0, 0x9A, 0x00, 0x08})) << major;
    EXPECT_EQ(out[16], 0xC8) << major;
    int target = 16 + readInt4(out.data() + 17);
    EXPECT_EQ((int)out.size() - 10, target) << major;  // the last return's exit block
    if (major >= 50) {
      std::vector<StackMapFrame> frames;
      KString error;
      ASSERT_TRUE(StackMapFrames::decodeMethod(*c, *c->getMethods().get(0), frames, &error)) << error.c_str();
      EXPECT_EQ(frames.front().myOffset, 21);  // the old fall-through, target of the negated branch
    }
  }
}

// A method stands on a path that tracing rebuilds from the real stack only
// when it reports its exit: the allocation callbacks alone (the early
// classes) leave it unmarked. The same for an interface's static and
// default methods, which are instrumented like a class's.
TEST(ClassInstrumenter, MarksTracedOnlyWhereTracingCallsWentIn) {
  struct Case {
    const char* what;
    int classAccess;
    int methodAccess;
    bool alloc, tracing;
    int flags;
  } cases[] = {
      {"class, allocation alone", 0x0021, 0x0009, true, false, 0},
      {"class, tracing alone", 0x0021, 0x0009, false, true, 0x80},
      {"class, both", 0x0021, 0x0009, true, true, 0x80},
      {"interface static method, allocation alone", 0x0601, 0x0009, true, false, 0},
      {"interface static method, both", 0x0601, 0x0009, true, true, 0x80},
      {"interface default method, both", 0x0601, 0x0001, true, true, 0x80},
  };
  for (const Case& k : cases) {
    Fixture f(52);
    f.b.access = k.classAccess;
    f.method("()V", 1, 1, {0x04, 0xBC, 0x0A, 0x57, 0xB1}, k.methodAccess);  // iconst_1; newarray int; pop; return
    auto c = f.parse();
    FakeProvider provider;
    ASSERT_TRUE(instrumentForTracingAllocationJ2EE(&provider, c.get(), k.alloc, k.tracing, false)) << k.what;
    EXPECT_EQ(provider.myFlags & 0x80, k.flags) << k.what;
  }
}

// cvpInitCopy comes into a class's pool only when the class can call it:
// with a clone() call by invokevirtual, not with an array's clone() alone.
TEST(ClassInstrumenter, CopyCallbackOnlyWhereAnOverrideMayAnswer) {
  struct Case {
    const char* owner;
    bool copy;
  } cases[] = {{"p/Page", true}, {"[I", false}};
  for (const Case& k : cases) {
    ClassBuilder b;
    b.major = 52;
    const int ref = b.methodRef(k.owner, "clone", "()Ljava/lang/Object;");
    // aconst_null; invokevirtual clone; pop; return
    b.addMethod(0x0009, "m", "()V",
                {b.attribute("Code", ClassBuilder::codeBody(1, 0, {0x01, 0xB6, (unsigned char)(ref >> 8),
                                                                    (unsigned char)ref, 0x57, 0xB1}))});
    auto c = parseClass(b.build());
    FakeProvider provider;
    ASSERT_TRUE(instrumentForTracingAllocationJ2EE(&provider, c.get(), true, false, false)) << k.owner;
    const Bytes code = codeOf(c->getMethods().get(0));
    bool callsCopy = false;
    for (size_t i = 0; i + 2 < code.size(); i++) {
      if (code[i] != 0xB8) continue;
      const ConstantPoolInfo* entry = c->getConstantPool().get((code[i + 1] << 8) | code[i + 2]);
      const auto* called = static_cast<const ConstantMemberRefInfo*>(entry);
      callsCopy = callsCopy || strcmp(called->getMethodName(c->getConstantPool()), "cvpInitCopy") == 0;
    }
    EXPECT_EQ(callsCopy, k.copy) << k.owner;
    bool named = false;
    for (int i = 1; i < c->getConstantPool().size(); i++) {
      const ConstantUtf8Info* text = ConstantUtf8Info::at(c->getConstantPool(), i);
      named = named || (text != nullptr && text->getValue() == "cvpInitCopy");
    }
    // A pool that names clone gets the entry, used or not; one that does not never does.
    EXPECT_TRUE(named) << k.owner;
  }
  ClassBuilder b;
  b.major = 52;
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 0, {0x04, 0xBC, 0x0A, 0x57, 0xB1}))});
  auto c = parseClass(b.build());
  FakeProvider provider;
  ASSERT_TRUE(instrumentForTracingAllocationJ2EE(&provider, c.get(), true, false, false));
  for (int i = 1; i < c->getConstantPool().size(); i++) {
    const ConstantUtf8Info* text = ConstantUtf8Info::at(c->getConstantPool(), i);
    EXPECT_FALSE(text != nullptr && text->getValue() == "cvpInitCopy");
  }
}

TEST(ClassInstrumenter, UnchangedClassGetsNoPoolEntries) {
  ClassBuilder b;
  b.addMethod(0x0001, "get", "()I",
              {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0x2A, 0xB4, 0x00, 0x01, 0xAC}))});  // trivial getter
  auto c = parseClass(b.build());
  Bytes before = writeClass(*c);
  FakeProvider provider;
  EXPECT_FALSE(instrumentForTracingAllocationJ2EE(&provider, c.get(), true, true, true));
  EXPECT_EQ(writeClass(*c), before);
  EXPECT_EQ(provider.myFlags, 0);
}

TEST(ClassInstrumenter, MethodsNotEditedKeepTheirBytes) {
  Fixture f(52);
  Bytes getter = {0x2A, 0xB4, 0x00, 0x01, 0xB0};
  Bytes work = {0x1A, 0x04, 0x60, 0xAC};  // iload_0; iconst_1; iadd; ireturn
  f.b.addMethod(0x0001, "get", "()Ljava/lang/Object;",
                {f.b.attribute("Code", ClassBuilder::codeBody(1, 1, getter))});
  f.method("(I)I", 2, 1, work);
  auto c = f.parse();
  FakeProvider provider;
  ASSERT_TRUE(instrumentForTracingAllocationJ2EE(&provider, c.get(), true, true, false));
  EXPECT_EQ(codeOf(c->getMethods().get(0)), getter);
  EXPECT_EQ(c->getMethods().get(0)->getCodeAttribute()->getMaxStack(), 1);
  EXPECT_EQ(codeOf(c->getMethods().get(1)).size(), work.size() + 9 + 9);
  // The class written and read again still holds both methods as edited.
  auto again = parseClass(writeClass(*c));
  EXPECT_EQ(codeOf(again->getMethods().get(0)), getter);
}

TEST(ClassInstrumenter, TrivialShapes) {
  struct Case {
    Bytes code;
    bool trivial;
  } cases[] = {
      {{0xB1}, true},
      {{0xB2, 0, 1, 0xAC}, true},                // static getter
      {{0x2A, 0xB4, 0, 1, 0xB0}, true},          // instance getter
      {{0x1A, 0xB3, 0, 1, 0xB1}, true},          // static setter
      {{0x2A, 0x1B, 0xB6, 0, 1, 0xB1}, true},    // aload_0, iload_1, any 3-byte, return
      {{0x2A, 0xB4, 0, 1, 0x57, 0xB1}, false},
      {{0x2A, 0xB4, 0, 1, 0x57}, false},
  };
  for (const Case& k : cases) {
    ClassBuilder b;
    b.addMethod(0x0001, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(2, 2, k.code))});
    auto c = parseClass(b.build());
    EXPECT_EQ(isTrivialMethod(c->getMethods().get(0)), k.trivial) << (int)k.code.size();
  }
}

}  // namespace
