/*
 * Tests the probe rewriter at three levels: the bytecode walks that find stored locals, parameter
 * copies and return sites, whole-method rewrites checked offset by offset, and the class driver
 * that selects methods and shares constant-pool references. Probes are built from a ProbeSpec
 * through makeProbe, and tiny classes come from ClassBuilder and are parsed back into ClassFile
 * objects. rewrite() makes the callback references the way the driver does, then rewrites one
 * method. After a rewrite the code can be re-checked by the frame simulator and, when
 * CVP_VERIFY_CLASSES is defined, by an external verifier run on the written class files.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ClassBuilder.h"
#include "classfile/FrameSimulator.h"
#include "classfile/StackMapFrames.h"
#include "foundation/Logger.h"
#include "instrumentation/ProbeInstrumenter.h"
#include "instrumentation/ProbeMethodRewriter.h"
#include "instrumentation/ProbeSignatures.h"

namespace {

typedef std::vector<CallbackParameter> Params_;

// An empty descriptor means the probe has no such callback, so no list is made and nullptr goes to
// ProbeDescriptor. Otherwise each given parameter is copied into a new list in the same order.
KVector<CallbackParameter>* listOf(const char* descriptor, const Params_& parameters) {
  if (descriptor[0] == 0) {
    return nullptr;
  }
  KVector<CallbackParameter>* list = new KVector<CallbackParameter>(4);
  for (const CallbackParameter& p : parameters) {
    list->add(p);
  }
  return list;
}

// An empty string in any callback field leaves that callback out. The default pattern "*" selects
// every method name, and the other fields default to no receiver type, no return type and no
// declared exceptions.
struct ProbeSpec {
  const char* enter = "";
  Params_ enterParams;
  const char* onReturn = "";
  Params_ returnParams;
  const char* onException = "";
  Params_ exceptionParams;
  bool usesOnEnterResult = false;
  bool ext = false;
  const char* callbackReturnType = "";
  const char* thisType = "";
  std::vector<std::string> exceptions;
  std::vector<std::string> methodPatterns{"*"};
};

// Builds a probe on class pp/Probe. Each method pattern goes in with wildcards on both sides, so
// only the middle part narrows the selection.
std::unique_ptr<ProbeDescriptor> makeProbe(const ProbeSpec& s) {
  KVectorSafe<KString> exceptions(4);
  for (const std::string& e : s.exceptions) {
    exceptions.add(KString(e.c_str()));
  }
  std::unique_ptr<ProbeDescriptor> probe(new ProbeDescriptor(
      "pp/Probe", s.enter, s.onReturn, s.onException, listOf(s.enter, s.enterParams),
      listOf(s.onReturn, s.returnParams), listOf(s.onException, s.exceptionParams), s.usesOnEnterResult, s.ext,
      s.callbackReturnType, s.thisType, exceptions));
  for (const std::string& m : s.methodPatterns) {
    probe->addMethodPattern("*", m.c_str(), "*");
  }
  return probe;
}

// Big-endian, as the class file stores a u2: u2(300) gives {0x01, 0x2C}.
Bytes u2(int v) { return Bytes{(unsigned char)(v >> 8), (unsigned char)v}; }
// Joins byte runs in the given order. Tests use it to build attribute bodies field by field.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// One exception-table row in class-file field order. A type of 0 makes it a catch-all row.
Bytes row(int start, int end, int handler, int type) { return cat({u2(start), u2(end), u2(handler), u2(type)}); }

// Copies the bytes, so the result does not change when the method is rewritten later.
Bytes codeOf(const MethodInfo* method) {
  const CodeAttribute* code = method->getCodeAttribute();
  return Bytes(code->getCode(), code->getCode() + code->getCodeLength());
}

// Everything a refused rewrite must leave as it was.
struct MethodState {
  Bytes code;
  int maxStack, maxLocals, rows;
  Bytes frames;
  explicit MethodState(const MethodInfo* method) {
    const CodeAttribute* c = method->getCodeAttribute();
    code = codeOf(method);
    maxStack = c->getMaxStack();
    maxLocals = c->getMaxLocals();
    rows = c->getExceptionTable().size();
    // A method without a StackMapTable keeps frames empty, so two such states still compare equal.
    if (const StackMapTableAttribute* table = c->getStackMapTable()) {
      frames = Bytes(table->getBytes(), table->getBytes() + table->getAttributeLength());
    }
  }
  bool operator==(const MethodState& o) const {
    return code == o.code && maxStack == o.maxStack && maxLocals == o.maxLocals && rows == o.rows &&
           frames == o.frames;
  }
};

// The probe's callback references, as the class driver makes them.
struct Refs {
  // -1 marks a callback the probe lacks. rewrite passes it on unchanged.
  int enter = -1, onReturn = -1, onException = -1;
};
// The pool entries are found or created, so a second call for the same class and probe reuses what
// the first one added. The exception callback's name depends on the probe's ext flag.
Refs refsFor(ClassFile* c, const ProbeDescriptor& probe) {
  Refs r;
  int cls = c->findOrCreateConstantClass(c->findOrCreateUtf8("pp/Probe"));
  auto ref = [&](const char* name, const KString& d) {
    return c->findOrCreateMethodRef(cls, c->findOrCreateUtf8(name), c->findOrCreateUtf8(d));
  };
  if (!probe.myOnEnterDescriptor.empty()) r.enter = ref("onEnter", probe.myOnEnterDescriptor);
  if (!probe.myOnReturnDescriptor.empty()) r.onReturn = ref("onReturn", probe.myOnReturnDescriptor);
  if (!probe.myOnExceptionDescriptor.empty())
    r.onException = ref(probe.myOnUncaughtExceptionExt ? "onUncaughtExceptionExt" : "onUncaughtException",
                        probe.myOnExceptionDescriptor);
  return r;
}

// The onEnter result type is the text after the last ')' in its descriptor: "()J" gives "J". With
// no onEnter it stays "V".
bool rewrite(ClassFile* c, MethodInfo* m, const ProbeDescriptor& probe) {
  Refs r = refsFor(c, probe);
  KString enterType = "V";
  if (r.enter != -1) {
    enterType = probe.myOnEnterDescriptor.substring(probe.myOnEnterDescriptor.lastIndexOf(')') + 1);
  }
  return instrumentMethodByProbeDescriptor(c, m, &probe, r.enter, r.onReturn, r.onException, enterType);
}

// The rewritten method must be one the simulator can follow end to end
// (frames at every join, stack and locals consistent); with a checker
// built, the written class also goes through ASM and the JVM's verifier.
void expectFollowable(const ClassFile& c, const MethodInfo& m) {
  // Classes below major version 50 carry no StackMapTable, so there are no frames to decode or
  // follow.
  if (c.getMajorVersion() < 50) {
    return;
  }
  std::vector<StackMapFrame> frames;
  KString error;
  ASSERT_TRUE(StackMapFrames::decodeMethod(c, m, frames, &error)) << error.c_str();
  FrameSimulator simulator(c, m, frames);
  EXPECT_TRUE(simulator.checkAll()) << simulator.getError().c_str();
}

// Collects written classes in a temporary directory for the external checker, and deletes the
// directory when the test ends.
class Verifier {
 public:
  Verifier() {
    // mkdtemp fills in the XXXXXX in place. If it fails, myDir stays empty, and the destructor
    // then skips the removal.
    char dir[] = "/tmp/cvp-probe-rewrite-XXXXXX";
    if (mkdtemp(dir) != nullptr) myDir = dir;
  }
  ~Verifier() {
    if (!myDir.empty()) {
      EXPECT_EQ(system(("rm -rf " + myDir).c_str()), 0);
    }
  }
  // The class's signature becomes the relative path, so package directories are created first. For
  // example, q/Sample goes to <dir>/q/Sample.class.
  void add(const ClassFile& c) {
    std::string path = myDir + "/" + c.getSignature().c_str() + ".class";
    EXPECT_EQ(system(("mkdir -p " + path.substr(0, path.rfind('/'))).c_str()), 0);
    Bytes bytes = writeClass(c);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
  // Without CVP_VERIFY_CLASSES this does nothing, so the tests only use the in-process checks.
  // With it, the tool's combined output goes to a file next to the directory. A nonzero exit
  // status or any "FAIL" line fails the test and prints that output.
  void check() {
#ifdef CVP_VERIFY_CLASSES
    // Verification never loads the probe class the new calls name.
    std::string command = std::string(CVP_VERIFY_CLASSES) + " --asm --jvm " + myDir + " >" + myDir + ".out 2>&1";
    int status = system(command.c_str());
    std::ifstream in(myDir + ".out");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(status, 0) << text.str();
    EXPECT_EQ(text.str().find("FAIL"), std::string::npos) << text.str();
    EXPECT_EQ(system(("rm -f " + myDir + ".out").c_str()), 0);
#endif
  }

 private:
  std::string myDir;
};

// Reads the whole current log file, so a test can look for a warning the driver wrote.
std::string logText() {
  std::ifstream in(Logger::logFileName().c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- The walks ----

TEST(ProbeRewrite, StoredLocalsInEveryForm) {
  // walks is what fillModifiedVariableIndices should return. stored lists each written slot once,
  // in the order of its first store.
  struct Case {
    const char* name;
    Bytes code;
    bool walks;
    std::vector<int> stored;
  };
  const Case cases[] = {
      {"short and one-byte stores, iinc, in code order; a long store names both slots",
       {0x3C, 0x41, 0x84, 0x05, 0x01, 0x3A, 0x07, 0x39, 0x09, 0xB1}, true, {1, 2, 3, 5, 7, 9, 10}},
      {"wide stores and wide iinc take a two-byte index",
       {0xC4, 0x36, 0x01, 0x2C, 0xC4, 0x84, 0x01, 0x2D, 0x00, 0x01, 0xC4, 0x37, 0x01, 0x00, 0xB1},
       true, {300, 301, 256, 257}},
      {"loads, and a store repeated, add nothing twice", {0x1A, 0x3B, 0x3B, 0x2A, 0x4B, 0xB1}, true, {0}},
      {"the operands of a switch are skipped, not read as stores",
       {0x1A, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x3B, 0x00, 0x00, 0x00, 0x3B, 0x00,
        0x00, 0x00, 0x14, 0x3C, 0xB1},
       true, {1}},
      {"an undefined opcode stops the walk", {0x3C, 0xCB, 0x3D, 0xB1}, false, {1}},
      {"a wide cut short by the end of the code", {0x3C, 0xC4, 0x36}, false, {1}},
  };
  // The method's max_locals is 400 so that the wide indices up to 301 are inside it. Each case
  // also checks the slots found before a failed walk stopped.
  for (const Case& c : cases) {
    ClassBuilder b;
    b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(2, 400, c.code))});
    auto cf = parseClass(b.build());
    KVector<int> stored(4);
    EXPECT_EQ(fillModifiedVariableIndices(cf->getMethods().get(0)->getCodeAttribute(), &stored), c.walks) << c.name;
    EXPECT_EQ(std::vector<int>(stored.data(), stored.data() + stored.size()), c.stored) << c.name;
  }
}

TEST(ProbeRewrite, ParametersCopiedOnlyWhenStoredAndReadAtExit) {
  // paramIndices is each parameter's first local slot. onExit is the slot an exit callback should
  // read, and -1 marks a parameter that needs a copy.
  struct Case {
    const char* name;
    bool isStatic;
    const char* descriptor;
    Bytes code;
    Params_ returnParams, exceptionParams;
    std::vector<int> paramIndices, onExit;
  };
  const Case cases[] = {
      {"static (int, long, String): long stored, read by Param(2); int read, not stored", true,
       "(IJLjava/lang/String;)V", {0x09, 0x40, 0xB1}, {{Param, 2}, {Param, 1}}, {}, {0, 1, 3}, {0, -1, 3}},
      {"a parameter only read keeps its own local", true, "(IJLjava/lang/String;)V", {0x1A, 0x57, 0xB1},
       {{Param, 1}}, {}, {0, 1, 3}, {0, 1, 3}},
      {"Params in the exception callback copies every stored parameter", true, "(IJLjava/lang/String;)V",
       {0x01, 0x4E, 0x03, 0x3B, 0xB1}, {}, {{Params, -1}}, {0, 1, 3}, {-1, 1, -1}},
      {"iinc on local 0 of a static method", true, "(I)V", {0x84, 0x00, 0x01, 0xB1}, {{Param, 1}}, {}, {0}, {-1}},
      {"a long stored one slot below overwrites the parameter's slot (the first is not read)", true, "(II)V",
       {0x09, 0x3F, 0xB1}, {{Param, 2}}, {}, {0, 1}, {0, -1}},
      {"instance method: parameters from local 1; a Param index out of range reads nothing", false, "(DI)V",
       {0x03, 0x3D, 0x0E, 0x48, 0xB1}, {{Param, 3}, {Param, 0}}, {}, {1, 3}, {1, 3}},
      {"no exit callback reads parameters", false, "(DI)V", {0x03, 0x3D, 0xB1}, {{This, -1}}, {}, {1, 3}, {1, 3}},
  };
  // Every case has a "()V" onReturn. The exception callback is added only when the case gives it
  // parameters, so the "Params" case is the only one where it reads anything.
  for (const Case& c : cases) {
    ClassBuilder b;
    b.addMethod(c.isStatic ? 0x0009 : 0x0001, "m", c.descriptor,
                {b.attribute("Code", ClassBuilder::codeBody(4, 8, c.code))});
    auto cf = parseClass(b.build());
    ProbeSpec spec;
    spec.onReturn = "()V";
    spec.returnParams = c.returnParams;
    if (!c.exceptionParams.empty()) {
      spec.onException = "()V";
      spec.exceptionParams = c.exceptionParams;
    }
    auto probe = makeProbe(spec);
    KVectorSafe<KString> types(4);
    KString returnType;
    ASSERT_TRUE(getSignatureTypes(c.descriptor, &types, returnType));
    KVector<int> paramIndices(10), onExit(10);
    // From the cases: Param indices count from 1, onExit equals paramIndices except -1 for
    // parameters both stored in the body and read at exit. An out-of-range Param index reads
    // nothing.
    fillParamIndices(cf->getMethods().get(0)->getCodeAttribute(), probe.get(), c.isStatic, types, &paramIndices,
                     &onExit);
    EXPECT_EQ(std::vector<int>(paramIndices.data(), paramIndices.data() + paramIndices.size()), c.paramIndices)
        << c.name;
    EXPECT_EQ(std::vector<int>(onExit.data(), onExit.data() + onExit.size()), c.onExit) << c.name;
  }
}

TEST(ProbeRewrite, ReturnInsertionMovesBranchesOntoTheBlocks) {
  // iload_0; ifeq -> 5; return; 5: return
  const Bytes code{0x1A, 0x99, 0x00, 0x04, 0xB1, 0xB1};
  // The arguments after the length are the room each return gets and the extra bytes the caller
  // will add. In the first case 3 zero bytes go in before each return.
  ReturnInsertion result;
  ASSERT_TRUE(instrumentOnReturn(code.data(), (int)code.size(), 3, 0, &result));
  // returns are the old offsets of the two returns. map sends each old offset to its new one, and
  // a return's offset maps to the start of its block: old 5 becomes 8, so the branch at 1 now
  // jumps 7 bytes to land on 8.
  EXPECT_EQ(result.returns, (std::vector<int>{4, 5}));
  // Each return gets its own room; the branch lands on the second block.
  EXPECT_EQ(result.code, (Bytes{0x1A, 0x99, 0x00, 0x07, 0, 0, 0, 0xB1, 0, 0, 0, 0xB1}));
  EXPECT_EQ(result.map, (std::vector<int>{0, 1, 2, 3, 4, 8}));

  // A backward-free goto over many returns no longer fits its two bytes.
  Bytes far = cat({{0xA7}, u2(20003), Bytes(20000, 0xB1), {0xB1}});
  EXPECT_FALSE(instrumentOnReturn(far.data(), (int)far.size(), 3, 0, &result));
  // The limit counts the bytes the caller adds around the body.
  Bytes big = Bytes(60000, 0x00);
  big.push_back(0xB1);
  // With 10 bytes of room for the one return, the code is 60011 bytes. 5524 more reaches 65535
  // exactly and passes, while 5525 goes one past it and is refused.
  EXPECT_TRUE(instrumentOnReturn(big.data(), (int)big.size(), 10, 5524, &result));
  EXPECT_FALSE(instrumentOnReturn(big.data(), (int)big.size(), 10, 5525, &result));
}

// ---- Whole methods ----

TEST(ProbeRewrite, OnlyOnEnterShiftsTablesAndAddsNoHandler) {
  // Major version 49 means no StackMapTable, so the old StackMap attribute is the only frame data
  // that could go stale.
  ClassBuilder b;
  b.major = 49;
  int name = b.utf8("x");
  int type = b.utf8("I");
  // Two LocalVariableTable rows for slot 0: one from 0 for 6 bytes, one from 5 for 1 byte.
  Bytes lvt = cat({u2(2), u2(0), u2(6), u2(name), u2(type), u2(0), u2(5), u2(1), u2(name), u2(type), u2(0)});
  Bytes lines = cat({u2(1), u2(2), u2(7)});
  // A body of 6 bytes with a handler row of its own whose end is the
  // code's end.
  Bytes body{0x1A, 0x04, 0x60, 0x3B, 0x00, 0xB1};
  int ex = b.cls("java/lang/RuntimeException");
  b.addMethod(0x0009, "m", "(I)V",
              {b.attribute("Code", ClassBuilder::codeBody(2, 1, body, {row(0, 6, 5, ex)},
                                                         {b.attribute("LocalVariableTable", lvt),
                                                          b.attribute("LineNumberTable", lines),
                                                          b.attribute("StackMap", cat({u2(0)}))}))});
  auto c = parseClass(b.build());
  ProbeSpec spec;
  spec.enter = "(I)V";
  spec.enterParams = {{Param, 1}};
  auto probe = makeProbe(spec);
  MethodInfo* m = c->getMethods().get(0);
  ASSERT_TRUE(rewrite(c.get(), m, *probe));
  const CodeAttribute* code = m->getCodeAttribute();
  // E is the length of the entry part, found from the code length because the body is expected
  // unchanged at the end.
  const int E = code->getCodeLength() - 6;
  ASSERT_GT(E, 0);
  EXPECT_EQ(Bytes(code->getCode() + E, code->getCode() + E + 6), body);
  ASSERT_EQ(code->getExceptionTable().size(), 1);
  EXPECT_EQ(code->getExceptionTable().get(0)->getStartPc(), E);
  EXPECT_EQ(code->getExceptionTable().get(0)->getEndPc(), E + 6);
  EXPECT_EQ(code->getExceptionTable().get(0)->getHandlerPc(), E + 5);
  const KVector<LocalVariable*>& rows = code->getLocalVariableTable()->getLocalVariables();
  // A row that started at offset 0 keeps its start and grows by E, so it still covers the entry
  // part. A later row just shifts by E.
  EXPECT_EQ(rows.get(0)->getStartPc(), 0);
  EXPECT_EQ(rows.get(0)->getLength(), 6 + E);
  EXPECT_EQ(rows.get(1)->getStartPc(), 5 + E);
  EXPECT_EQ(rows.get(1)->getLength(), 1);
  // The old class's small-device frames named the old offsets: gone, and
  // the class still reads back.
  EXPECT_EQ(code->getAttributes().size(), 2);
  for (int i = 0; i < code->getAttributes().size(); i++) {
    EXPECT_FALSE(code->getAttributes().get(i)->hasName(c->getConstantPool(), "StackMap"));
  }
  // Writing and reparsing shows the attribute count and lengths were kept consistent.
  EXPECT_NE(parseClass(writeClass(*c)), nullptr);
}

TEST(ProbeRewrite, CatchAllRowComesLastAndCoversBodyAndReturnBlocks) {
  ClassBuilder b;
  b.major = 49;
  int ex = b.cls("java/lang/RuntimeException");
  // iload_0; ireturn, with an own row over the whole code.
  Bytes body{0x1A, 0xAC};
  b.addMethod(0x0009, "m", "(I)I",
              {b.attribute("Code", ClassBuilder::codeBody(1, 1, body, {row(0, 2, 0, ex)}))});
  auto c = parseClass(b.build());
  ProbeSpec spec;
  spec.enter = "()V";
  spec.onReturn = "(I)V";
  spec.returnParams = {{ReturnValue, -1}};
  spec.onException = "(Ljava/lang/Throwable;)V";
  spec.exceptionParams = {{ThrownException, -1}};
  auto probe = makeProbe(spec);
  MethodInfo* m = c->getMethods().get(0);
  ASSERT_TRUE(rewrite(c.get(), m, *probe));
  const CodeAttribute* code = m->getCodeAttribute();
  const unsigned char* bytes = code->getCode();
  EXPECT_EQ(bytes[0], 0xB8);  // onEnter first
  // The entry part is the one three-byte onEnter call, so the body starts at 3.
  const int E = 3;
  EXPECT_EQ(bytes[E], 0x1A);
  // The catch-all: after the method's own row, from the end of the entry
  // part to the start of the handler, which is the last block.
  ASSERT_EQ(code->getExceptionTable().size(), 2);
  const CodeAttribute::ExceptionTableElement* own = code->getExceptionTable().get(0);
  const CodeAttribute::ExceptionTableElement* all = code->getExceptionTable().get(1);
  EXPECT_EQ(own->getCatchType(), ex);
  EXPECT_EQ(all->getCatchType(), 0);
  // The catch-all starts at the body, not at 0, so an exception from onEnter itself is not
  // handled. Its end equals its handler, so the handler block lies outside its own range.
  EXPECT_EQ(all->getStartPc(), E);
  EXPECT_EQ(all->getHandlerPc(), all->getEndPc());
  EXPECT_EQ(own->getEndPc(), all->getEndPc());  // the own row's end was the code's end
  EXPECT_EQ(bytes[all->getEndPc() - 1], 0xAC);   // the return ends the body part
  EXPECT_EQ(bytes[code->getCodeLength() - 1], 0xBF);  // the handler rethrows
  EXPECT_EQ(code->getMaxLocals(), 5);  // the exception and return-value locals, two slots each
}

TEST(ProbeRewrite, SwitchesKeepTheirAlignment) {
  ClassBuilder b;
  b.major = 52;
  // iload_0; tableswitch 0..0, every case to 20: iconst_1; ireturn (the
  // table's one frame is at 20)
  Bytes body{0x1A, 0xAA, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x04, 0xAC};
  // One frame at offset 20, the shared case target.
  Bytes table = cat({u2(1), {(unsigned char)20}});
  b.addMethod(0x0009, "m", "(I)I",
              {b.attribute("Code", ClassBuilder::codeBody(1, 1, body, {}, {b.attribute("StackMapTable", table)}))});
  auto c = parseClass(b.build());
  ProbeSpec spec;
  spec.enter = "(Ljava/lang/Object;)V";
  spec.enterParams = {{Param, 1}};
  spec.onReturn = "(I)V";
  spec.returnParams = {{ReturnValue, -1}};
  spec.onException = "()V";
  auto probe = makeProbe(spec);
  MethodInfo* m = c->getMethods().get(0);
  ASSERT_TRUE(rewrite(c.get(), m, *probe));
  const CodeAttribute* code = m->getCodeAttribute();
  int E = -1;
  // Finds the tableswitch opcode in the rewritten code. The body's first instruction is one byte
  // before it.
  for (int pc = 0; pc < code->getCodeLength(); pc++) {
    if (code->getCode()[pc] == 0xAA) {
      E = pc - 1;
      break;
    }
  }
  ASSERT_GT(E, 0);
  // Switch padding depends on the offset modulo 4, so the body must move by a multiple of 4 for
  // the old padding to stay valid.
  EXPECT_EQ(E % 4, 0);
  EXPECT_EQ(code->getExceptionTable().get(0)->getStartPc(), E);
  expectFollowable(*c, *m);
  Verifier verifier;
  verifier.add(*c);
  verifier.check();
}

TEST(ProbeRewrite, RefusalsLeaveTheMethodAsItWas) {
  struct Case {
    const char* name;
    int access;
    const char* descriptor;
    Bytes code;
    ProbeSpec spec;
    // Only maxStack and rows have defaults, so cases may leave them out. Note that the second
    // case's 65535 fills maxStack, not rows.
    int maxStack = 1;
    int rows = 0;  // catch-all rows (0, 1, 0) the method has already
  };
  ProbeSpec enterOnly;
  enterOnly.enter = "()V";
  ProbeSpec readsThis;
  readsThis.onReturn = "(Ljava/lang/Object;)V";
  readsThis.returnParams = {{This, -1}};
  ProbeSpec thisTyped;
  thisTyped.enter = "()V";
  thisTyped.thisType = "p/Other";
  // 65533 + the 3-byte entry block gives 65536, one over the u2 limit for code length.
  Bytes tooLong(65533, 0x00);
  tooLong.back() = 0xB1;
  Bytes fits(65532, 0x00);
  fits.back() = 0xB1;
  ProbeSpec catchAll;
  catchAll.onException = "()V";
  ProbeSpec returnOnly;
  returnOnly.onReturn = "()V";
  // Each value the file holds in a u2 (the rows' count, max_stack) would
  // be cut to 16 bits, which the VM reads as another class.
  const Case cases[] = {
      {"the catch-all row would be the 65536th", 0x0009, "()V", {0x00, 0xB1}, catchAll, 1, 65535},
      {"a return block on top of a full stack", 0x0009, "()V", {0xB1}, returnOnly, 65535},
      {"entry block pushes the code past 65535 bytes", 0x0009, "()V", tooLong, enterOnly},
      {"an undefined opcode", 0x0009, "()V", {0x00, 0xCB, 0xB1}, enterOnly},
      {"a branch outside the code", 0x0009, "()V", {0xA7, 0x00, 0x10, 0xB1}, enterOnly},
      {"`this` overwritten where onReturn reads it", 0x0001, "()V", {0x01, 0x4B, 0xB1}, readsThis},
      {"a receiver type on a static method", 0x0009, "()V", {0xB1}, thisTyped},
  };
  for (const Case& c : cases) {
    ClassBuilder b;
    // Fills the exception table with copies of the same catch-all row, so the first case already
    // has 65535 rows.
    std::vector<Bytes> rows((size_t)c.rows, row(0, 1, 0, 0));
    b.addMethod(c.access, "m", c.descriptor,
                {b.attribute("Code", ClassBuilder::codeBody(c.maxStack, 1, c.code, rows))});
    auto cf = parseClass(b.build());
    auto probe = makeProbe(c.spec);
    MethodInfo* m = cf->getMethods().get(0);
    // The state is taken before the rewrite. A refusal must leave code, limits, rows and frames as
    // they were, not partly rewritten.
    MethodState before(m);
    EXPECT_FALSE(rewrite(cf.get(), m, *probe)) << c.name;
    EXPECT_TRUE(MethodState(m) == before) << c.name;
  }
  // One byte less fits exactly: 65532 + the 3 bytes of the entry block.
  ClassBuilder b;
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 1, fits))});
  auto cf = parseClass(b.build());
  auto probe = makeProbe(enterOnly);
  ASSERT_TRUE(rewrite(cf.get(), cf->getMethods().get(0), *probe));
  EXPECT_EQ(cf->getMethods().get(0)->getCodeAttribute()->getCodeLength(), 65535);
  Verifier verifier;
  verifier.add(*cf);
  verifier.check();
}

// max_stack and max_locals are u2: a method already above 32767 keeps what
// it needs, and its new locals and blocks go above that.
TEST(ProbeRewrite, LimitsAboveSignedShortGrowFromWhereTheyAre) {
  // onEnter returns a long kept in new locals until onReturn reads it.
  ProbeSpec spec;
  spec.enter = "()J";
  spec.onReturn = "(J)V";
  spec.returnParams = {{OnEnterResult, -1}};
  spec.usesOnEnterResult = true;
  ClassBuilder b;
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(40000, 40000, {0xB1}))});
  auto cf = parseClass(b.build());
  auto probe = makeProbe(spec);
  ASSERT_TRUE(rewrite(cf.get(), cf->getMethods().get(0), *probe));
  const CodeAttribute* code = cf->getMethods().get(0)->getCodeAttribute();
  // The long result takes two slots right above the existing 40000, so max_locals becomes 40002.
  EXPECT_EQ(40002, code->getMaxLocals());
  EXPECT_GE(code->getMaxStack(), 40004);
  Verifier verifier;
  verifier.add(*cf);
  verifier.check();
}

TEST(ProbeRewrite, ParameterOverwrittenByALongStoreIsReadFromItsCopy) {
  ClassBuilder b;
  b.major = 52;
  // static (int, int): lconst_0; lstore_0 (overwrites both); return
  b.addMethod(0x0009, "m", "(II)V", {b.attribute("Code", ClassBuilder::codeBody(2, 2, {0x09, 0x3F, 0xB1}))});
  auto c = parseClass(b.build());
  ProbeSpec spec;
  spec.onReturn = "(I)V";
  spec.returnParams = {{Param, 2}};
  auto probe = makeProbe(spec);
  MethodInfo* m = c->getMethods().get(0);
  ASSERT_TRUE(rewrite(c.get(), m, *probe));
  const Bytes code = codeOf(m);
  // iload_1; istore_2 (the copy), then the body, then the return block
  // reading the copy.
  ASSERT_GE(code.size(), 4u);
  // The copy is made before the body, so it holds the value the method was called with.
  EXPECT_EQ((Bytes{code[0], code[1]}), (Bytes{0x1B, 0x3D}));
  EXPECT_EQ((Bytes{code[2], code[3]}), (Bytes{0x09, 0x3F}));
  // The return block reads slot 2, the copy, not the overwritten slot 1.
  EXPECT_EQ(code[4], 0x1C);
  EXPECT_GE(m->getCodeAttribute()->getMaxStack(), 2);
  expectFollowable(*c, *m);
  Verifier verifier;
  verifier.add(*c);
  verifier.check();
}

TEST(ProbeRewrite, ConstructorRangeStartsAfterTheSuperCall) {
  struct Case {
    const char* name;
    int major;
    Bytes code;
    bool exceptionBlock;
  };
  // exceptionBlock says whether the handler row can be placed. With a super call on each of two
  // paths, no single start exists, so only the entry block goes in.
  const Case cases[] = {
      // aload_0; invokespecial Object.<init>; return
      {"one super call, found through the frames", 52, {0x2A, 0xB7, 0x00, 0x00, 0xB1}, true},
      {"one super call in a class without frames", 49, {0x2A, 0xB7, 0x00, 0x00, 0xB1}, true},
      {"a super call on each of two paths", 49,
       {0x1B, 0x99, 0x00, 0x0A, 0x2A, 0xB7, 0x00, 0x00, 0xA7, 0x00, 0x07, 0x2A, 0xB7, 0x00, 0x00, 0xB1},
       false},
  };
  for (const Case& c : cases) {
    ClassBuilder cb;
    cb.major = c.major;
    int init = cb.methodRef("java/lang/Object", "<init>", "()V");
    Bytes code = c.code;
    // Writes the pool index of Object.<init> big-endian into the two bytes after each
    // invokespecial in the case code.
    for (size_t i = 0; i + 2 < code.size(); i++) {
      if (code[i] == 0xB7) {
        code[i + 1] = (unsigned char)(init >> 8);
        code[i + 2] = (unsigned char)init;
      }
    }
    cb.addMethod(0x0001, "<init>", "(I)V", {cb.attribute("Code", ClassBuilder::codeBody(1, 2, code))});
    auto cf = parseClass(cb.build());
    ProbeSpec spec;
    spec.enter = "()V";
    spec.onException = "()V";
    auto probe = makeProbe(spec);
    MethodInfo* m = cf->getMethods().get(0);
    ASSERT_TRUE(rewrite(cf.get(), m, *probe)) << c.name;
    const CodeAttribute* attribute = m->getCodeAttribute();
    EXPECT_EQ(attribute->getCode()[0], 0xB8) << c.name;  // the entry block goes in either way
    ASSERT_EQ(attribute->getExceptionTable().size(), c.exceptionBlock ? 1 : 0) << c.name;
    if (c.exceptionBlock) {
      // 3 bytes of entry block plus the 4 bytes of the aload_0 and super call: the row starts
      // right after the super call.
      EXPECT_EQ(attribute->getExceptionTable().get(0)->getStartPc(), 3 + 4) << c.name;
    }
  }
}

TEST(ProbeRewrite, UnreachableCodeStaysOutOfTheHandlersRange) {
  ClassBuilder b;
  b.major = 52;
  int throwable = b.cls("java/lang/Throwable");
  // return; then dead code the way compilers leave it: nop, nop, athrow
  // under a frame without locals.
  Bytes table = cat({u2(1), {255}, u2(1), u2(0), u2(1), {7}, u2(throwable)});
  b.addMethod(0x0001, "m", "()V",
              {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0xB1, 0x00, 0x00, 0xBF}, {},
                                                         {b.attribute("StackMapTable", table)}))});
  auto c = parseClass(b.build());
  ProbeSpec spec;
  spec.onReturn = "(Ljava/lang/Object;)V";
  spec.returnParams = {{This, -1}};
  spec.onException = "(Ljava/lang/Object;)V";
  spec.exceptionParams = {{This, -1}};
  auto probe = makeProbe(spec);
  MethodInfo* m = c->getMethods().get(0);
  ASSERT_TRUE(rewrite(c.get(), m, *probe));
  const CodeAttribute* code = m->getCodeAttribute();
  ASSERT_EQ(code->getExceptionTable().size(), 1);
  const CodeAttribute::ExceptionTableElement* row = code->getExceptionTable().get(0);
  // An instance method with no onEnter gets nothing in front, so the row starts at 0.
  EXPECT_EQ(row->getStartPc(), 0);
  EXPECT_EQ(code->getCode()[row->getEndPc() - 1], 0xB1);  // ends with the return, before the dead code
  // The handler comes after the three dead bytes, which stay outside the row.
  EXPECT_EQ(row->getHandlerPc(), row->getEndPc() + 3);
  expectFollowable(*c, *m);
  Verifier verifier;
  verifier.add(*c);
  verifier.check();
}

// ---- The class driver ----

TEST(ProbeRewrite, DriverMatchesConstructorsBySimpleName) {
  struct Case {
    const char* className;
    bool matches;
  };
  // From the cases: a constructor pattern matches the simple name after the last '/' or '$', and
  // must match in full.
  const Case cases[] = {{"a/b/Foo", true}, {"a/b/Outer$Foo", true}, {"Foo", true}, {"a/b/Bar", false},
                        {"a/b/FooBar", false}};
  ProbeSpec spec;
  spec.enter = "()V";
  spec.methodPatterns = {"Foo"};
  auto probe = makeProbe(spec);
  // One pattern index, 0, is passed for every class.
  KVector<int> patterns(1);
  patterns.add(0);
  for (const Case& c : cases) {
    ClassBuilder b;
    b.thisName = c.className;
    // Each class's constructor makes the super call with its own pool index.
    int init = b.methodRef("java/lang/Object", "<init>", "()V");
    b.addMethod(0x0001, "<init>", "()V",
                {b.attribute("Code", ClassBuilder::codeBody(1, 1, cat({{0x2A, 0xB7}, u2(init), {0xB1}})))});
    auto cf = parseClass(b.build());
    EXPECT_EQ(instrumentClassByProbeDescriptor(probe.get(), &patterns, cf.get()), c.matches) << c.className;
  }
}

TEST(ProbeRewrite, DriverSelectsByNameReturnTypeAndExceptions) {
  ClassBuilder b;
  b.thisName = "q/Sample";
  int io = b.cls("java/io/IOException");
  int exception = b.cls("java/lang/Exception");
  Bytes ret{0xB1};
  auto code = [&](const Bytes& c) { return b.attribute("Code", ClassBuilder::codeBody(2, 2, c)); };
  auto throwsList = [&](std::vector<int> classes) {
    Bytes body = u2((int)classes.size());
    for (int c : classes) body = cat({body, u2(c)});
    return b.attribute("Exceptions", body);
  };
  b.addMethod(0x0008, "<clinit>", "()V", {code(ret)});
  b.addMethod(0x0009, "both", "()V", {code(ret), throwsList({io, exception})});
  b.addMethod(0x0009, "general", "()V", {code(ret), throwsList({exception})});
  b.addMethod(0x0009, "wide", "()J", {code({0x09, 0xAD})});
  b.addMethod(0x0009, "narrow", "()I", {code({0x03, 0xAC})});
  // A native method has no Code attribute, so it can never be rewritten.
  b.addMethod(0x0109, "nat", "()V");
  const Bytes original = b.build();

  struct Case {
    const char* name;
    const char* callbackReturnType;
    std::vector<std::string> exceptions;
    std::vector<std::string> rewritten;
  };
  const Case cases[] = {
      {"* selects every method with code, <clinit> too", "", {}, {"<clinit>", "both", "general", "wide", "narrow"}},
      {"a callback return type selects by the method's return type", "I", {}, {"narrow"}},
      {"callback exceptions must all be declared", "", {"java/io/IOException"}, {"both"}},
  };
  for (const Case& c : cases) {
    // Each case parses the unchanged bytes, so no case sees another's rewrites.
    auto cf = parseClass(original);
    std::vector<int> lengths;
    for (int i = 0; i < cf->getMethods().size(); i++) {
      const CodeAttribute* a = cf->getMethods().get(i)->getCodeAttribute();
      // Rewritten methods are detected by a change in code length. A method without code is
      // recorded as -1 and skipped below.
      lengths.push_back(a != nullptr ? a->getCodeLength() : -1);
    }
    ProbeSpec spec;
    spec.enter = "()V";
    spec.callbackReturnType = c.callbackReturnType;
    spec.exceptions = c.exceptions;
    auto probe = makeProbe(spec);
    KVector<int> patterns(1);
    patterns.add(0);
    EXPECT_TRUE(instrumentClassByProbeDescriptor(probe.get(), &patterns, cf.get())) << c.name;
    std::vector<std::string> rewritten;
    for (int i = 0; i < cf->getMethods().size(); i++) {
      const CodeAttribute* a = cf->getMethods().get(i)->getCodeAttribute();
      if (a != nullptr && a->getCodeLength() != lengths[(size_t)i]) {
        rewritten.push_back(cf->getMethods().get(i)->getName().c_str());
      }
    }
    EXPECT_EQ(rewritten, c.rewritten) << c.name;
  }
  // general declares only Exception, not IOException, so it is refused and a warning is logged in
  // dotted class names.
  EXPECT_NE(logText().find("Warning: q.Sample.general() not instrumented by probe pp.Probe because probe callbacks "
                           "throw exceptions non-thrown in the method"),
            std::string::npos);
}

TEST(ProbeRewrite, DriverMakesOneSetOfReferencesPerClass) {
  // Counts the constant-pool entries the driver adds to a class with the given number of methods.
  auto poolGrowth = [](int methods) {
    ClassBuilder b;
    for (int i = 0; i < methods; i++) {
      b.addMethod(0x0009, "m" + std::to_string(i), "()V",
                  {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xB1}))});
    }
    auto cf = parseClass(b.build());
    int before = cf->getConstantPool().size();
    ProbeSpec spec;
    spec.enter = "()V";
    spec.onReturn = "()V";
    auto probe = makeProbe(spec);
    KVector<int> patterns(1);
    patterns.add(0);
    EXPECT_TRUE(instrumentClassByProbeDescriptor(probe.get(), &patterns, cf.get()));
    for (int i = 0; i < cf->getMethods().size(); i++) {
      // no onEnter reference is missing, no second one made
      EXPECT_EQ(cf->getMethods().get(i)->getCodeAttribute()->getCodeLength(), 7);
    }
    return cf->getConstantPool().size() - before;
  };
  // The same growth for one and three methods shows the references are made once per class, not
  // once per method.
  EXPECT_EQ(poolGrowth(1), poolGrowth(3));

  // Without onEnter nothing goes in front of the code.
  ClassBuilder b;
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0x00, 0xB1}))});
  auto cf = parseClass(b.build());
  ProbeSpec spec;
  spec.onReturn = "()V";
  auto probe = makeProbe(spec);
  KVector<int> patterns(1);
  patterns.add(0);
  ASSERT_TRUE(instrumentClassByProbeDescriptor(probe.get(), &patterns, cf.get()));
  // The first byte is still the body's own first instruction.
  EXPECT_EQ(codeOf(cf->getMethods().get(0))[0], 0x00);
}

TEST(ProbeRewrite, DriverLeavesAClassWhoseMethodsAllRefuseAsItWas) {
  ClassBuilder b;
  // Both methods are refused: m for its undefined opcode, n because it overwrites this, which both
  // callbacks read.
  b.addMethod(0x0009, "m", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0x00, 0xCB, 0xB1}))});
  b.addMethod(0x0001, "n", "()V", {b.attribute("Code", ClassBuilder::codeBody(1, 1, {0x01, 0x4B, 0xB1}))});
  const Bytes original = b.build();
  auto cf = parseClass(original);
  ProbeSpec spec;
  spec.enter = "(Ljava/lang/Object;)V";
  spec.enterParams = {{This, -1}};
  spec.onReturn = "(Ljava/lang/Object;)V";
  spec.returnParams = {{This, -1}};
  auto probe = makeProbe(spec);
  KVector<int> patterns(1);
  patterns.add(0);
  EXPECT_FALSE(instrumentClassByProbeDescriptor(probe.get(), &patterns, cf.get()));
  // The written class is identical to the input, so even the callback references are not added
  // when no method is rewritten.
  EXPECT_EQ(writeClass(*cf), original);
}

}  // namespace
