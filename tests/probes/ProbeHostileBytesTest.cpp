// Probe class bytes come from outside (a jar, a directory, or Java through
// the registration by bytecode): whatever they hold, reading them ends in
// messages of the request, never in an assertion or an exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "ClassBuilder.h"
#include "ProbeTestSupport.h"
#include "classfile/LegalNames.h"
#include "instrumentation/ProbeInstrumenter.h"

namespace {

KVector<unsigned char> asVector(const std::vector<unsigned char>& bytes, size_t length) {
  // The capacity is length + 1, so an empty copy still asks for a capacity of 1.
  KVector<unsigned char> vector(static_cast<int>(length) + 1);
  for (size_t i = 0; i < length; i++) {
    vector.add(bytes[i]);
  }
  return vector;
}

// The request's state must be one the registration paths can act on.
void expectConsistent(const ProbeCreationResult& result) {
  for (const std::string& message : messagesOf(result)) {
    // Every message must start with "Error: " or "Warning: ".
    EXPECT_TRUE(message.rfind("Error: ", 0) == 0 || message.rfind("Warning: ", 0) == 0) << message;
  }
  for (int i = 0; i < result.myDescriptors.size(); i++) {
    const ProbeDescriptor* d = result.myDescriptors.get(i);
    // The three pattern lists are read by the same index, so their lengths must be equal.
    EXPECT_EQ(d->myPatternClasses.size(), d->myPatternMethods.size());
    EXPECT_EQ(d->myPatternClasses.size(), d->myPatternParameters.size());
  }
}

// An accepted probe must leave the classes it selects loadable: applied to
// every method of a small class (through a pattern that selects them all),
// it may add nothing the VM refuses there.
void expectSelectedClassStaysLegal(ProbeDescriptor* probe) {
  // The target is built in memory with a constructor and two further methods, so no fixture file
  // is involved.
  ClassBuilder b;
  b.thisName = "t/Target";
  int objectInit = b.methodRef("java/lang/Object", "<init>", "()V");
  // The methods declare what the callbacks throw, or the probe skips them.
  ByteWriter thrown;
  std::vector<int> names;
  for (int i = 0; i < probe->myExceptions.size(); i++) {
    // Only exception names that LegalNames accepts as class names go into the Exceptions
    // attribute, so building the target cannot fail on them.
    if (LegalNames::isClassName(probe->myExceptions.get(i))) {
      names.push_back(b.cls(probe->myExceptions.get(i).c_str()));
    }
  }
  // The attribute body is a two-byte count followed by one two-byte class constant index per
  // exception.
  thrown.u2((int)names.size());
  for (int name : names) {
    thrown.u2(name);
  }
  auto method = [&](int access, const char* name, const char* descriptor, const Bytes& code, int locals) {
    // Every method gets its Code attribute and the same Exceptions attribute.
    b.addMethod(access, name, descriptor,
                {b.attribute("Code", ClassBuilder::codeBody(2, locals, code)), b.attribute("Exceptions", thrown.bytes)});
  };
  method(0x0001, "<init>", "()V", {0x2a, 0xb7, 0, (unsigned char)objectInit, 0xb1}, 1);
  // The locals count matches the argument slots: s gives int 1 + long 2 + String 1 = 4, and o
  // gives this 1 + array 1 = 2.
  method(0x0009, "s", "(IJLjava/lang/String;)I", {0x1a, 0xac}, 4);
  method(0x0001, "o", "([I)Ljava/lang/Object;", {0x2b, 0xb0}, 2);
  std::unique_ptr<ClassFile> target = parseClass(b.build());
  ASSERT_TRUE(target);
  // The target starts with no illegal pool entry, so any entry found after instrumentation came
  // from the probe.
  ASSERT_EQ(0, LegalNames::firstIllegalEntry(target->getConstantPool(), 1));
  probe->addMethodPattern("*", "*", "*");
  KVector<int> every(1);
  // The new catch-all pattern is the last one, and only its index is passed.
  every.add(probe->myPatternClasses.size() - 1);
  // When the probe applies to nothing, there is nothing to check.
  if (!instrumentClassByProbeDescriptor(probe, &every, target.get())) {
    return;
  }
  // The class is written and parsed again, and the pool is scanned from entry 1.
  std::unique_ptr<ClassFile> written = parseClass(writeClass(*target));
  ASSERT_TRUE(written);
  int illegal = LegalNames::firstIllegalEntry(written->getConstantPool(), 1);
  EXPECT_EQ(0, illegal) << "probe " << probe->myClassName.c_str() << " adds an entry the VM refuses";
}

Bytes methodPattern(ClassBuilder& b, const char* pattern) {
  // Annotation attribute body: one annotation of MethodPattern with one element, value, holding an
  // array of one string constant.
  return ByteWriter()
      .u2(1)
      .u2(b.utf8("Lcom/corvane/probes/MethodPattern;"))
      .u2(1)
      .u2(b.utf8("value"))
      .u1('[')
      .u2(1)
      .u1('s')
      .u2(b.utf8(pattern))
      .bytes;
}

struct Shape {
  // One malformed probe class: its class annotation body, the onEnter descriptor, an optional
  // parameter annotation body, and the single message expected.
  const char* what;
  Bytes (*classPattern)(ClassBuilder& b);  // the class's annotation attribute body
  std::string onEnterDescriptor;
  Bytes (*parameterAnnotations)(ClassBuilder& b);  // empty: none
  const char* message;
};

Bytes goodPattern(ClassBuilder& b) { return methodPattern(b, "a.B:c()"); }

Bytes noParameterAnnotations(ClassBuilder&) { return Bytes(); }

// Each shape breaks one thing: the element type of the pattern array, the array tag, the body's
// length, a parameter annotation, or the onEnter descriptor; 128 longs take 256 argument slots,
// one more than 255.
const Shape ourShapes[] = {
    {"pattern array of ints",
     [](ClassBuilder& b) {
       return ByteWriter()
           .u2(1)
           .u2(b.utf8("Lcom/corvane/probes/MethodPattern;"))
           .u2(1)
           .u2(b.utf8("value"))
           .u1('[')
           .u2(1)
           .u1('I')
           .u2(b.integer(7))
           .bytes;
     },
     "()V", noParameterAnnotations, "Error: probe class h.Hostile: malformed @MethodPattern annotation"},
    {"pattern not an array",
     [](ClassBuilder& b) {
       return ByteWriter()
           .u2(1)
           .u2(b.utf8("Lcom/corvane/probes/MethodPattern;"))
           .u2(1)
           .u2(b.utf8("value"))
           .u1('s')
           .u2(b.utf8("a.B:c()"))
           .bytes;
     },
     "()V", noParameterAnnotations, "Error: probe class h.Hostile: malformed @MethodPattern annotation"},
    {"pattern body cut short",
     [](ClassBuilder& b) {
       Bytes body = methodPattern(b, "a.B:c()");
       // Dropping the last byte cuts the pattern string's two-byte index in half.
       body.resize(body.size() - 1);
       return body;
     },
     "()V", noParameterAnnotations, "Error: probe class h.Hostile: malformed @MethodPattern annotation"},
    {"@Param with a string",
     goodPattern, "(I)V",
     [](ClassBuilder& b) {
       // One parameter carrying one Param annotation whose value is the string "1" rather than a
       // number.
       return ByteWriter()
           .u1(1)
           .u2(1)
           .u2(b.utf8("Lcom/corvane/probes/Param;"))
           .u2(1)
           .u2(b.utf8("value"))
           .u1('s')
           .u2(b.utf8("1"))
           .bytes;
     },
     "Error: probe class h.Hostile, method onEnter, parameter #1: malformed parameter annotation"},
    {"parameter annotations cut short",
     goodPattern, "(I)V",
     [](ClassBuilder& b) { return ByteWriter().u1(1).u2(2).u2(b.utf8("Lcom/corvane/probes/This;")).bytes; },
     "Error: probe class h.Hostile, method onEnter, parameter #1: malformed parameter annotation"},
    {"unknown base type", goodPattern, "(Q)V", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
    {"empty class name", goodPattern, "(L;)V", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
    {"no return type", goodPattern, "(I)", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
    {"two return types", goodPattern, "()VV", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
    // The descriptor goes into every class the probe selects, where the VM
    // checks the class names in it.
    {"class name with a dot", goodPattern, "(La.b;)V", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
    {"more than 255 argument slots", goodPattern, "(" + std::string(128, 'J') + ")V", noParameterAnnotations,
     "Error: probe class h.Hostile, method onEnter: malformed method descriptor"},
};

}  // namespace

TEST(ProbeHostileBytes, EveryTruncationOfARealProbeIsAReadError) {
  std::vector<unsigned char> bytes = fixtureBytes("probefix/GoodProbe");
  ASSERT_GT(bytes.size(), 100u);
  // Every prefix, from empty to one byte short of the whole class, must give exactly one "cannot
  // read probe class: " error with a reason, and no descriptor or scanned class.
  for (size_t length = 0; length < bytes.size(); length++) {
    SCOPED_TRACE(length);
    KVector<unsigned char> truncated = asVector(bytes, length);
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&truncated, PROBE_NEW, &result);
    std::vector<std::string> messages = messagesOf(result);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].find("Error: cannot read probe class: ")) << messages[0];
    EXPECT_GT(messages[0].size(), std::string("Error: cannot read probe class: ").size());
    EXPECT_EQ(0, result.myDescriptors.size());
    EXPECT_EQ(0, result.myScannedClasses.size());
  }
}

TEST(ProbeHostileBytes, MalformedAnnotationsAndDescriptors) {
  for (const Shape& shape : ourShapes) {
    SCOPED_TRACE(shape.what);
    ClassBuilder b;
    b.thisName = "h/Hostile";
    b.addClassAttribute(b.attribute("RuntimeInvisibleAnnotations", shape.classPattern(b)));
    std::vector<Bytes> attributes{b.attribute("Code", ClassBuilder::codeBody(0, 4, {0xb1}))};
    Bytes parameterAnnotations = shape.parameterAnnotations(b);
    // Parameter annotations are attached only when the shape supplies some.
    if (!parameterAnnotations.empty()) {
      attributes.push_back(b.attribute("RuntimeInvisibleParameterAnnotations", parameterAnnotations));
    }
    b.addMethod(0x0009, "onEnter", shape.onEnterDescriptor, attributes);
    KVector<unsigned char> bytes = b.buildVector();
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&bytes, PROBE_NEW, &result);
    EXPECT_EQ((std::vector<std::string>{shape.message}), messagesOf(result));
    EXPECT_EQ(0, result.myDescriptors.size());
    // The class name is still read and scanned in dotted form, so each of these errors is found
    // after the class header.
    EXPECT_EQ((std::vector<std::string>{"h.Hostile"}), toStrings(result.myScannedClasses));
  }
}

// The probe's name goes into the constant pool of every class it selects:
// one the VM refuses there would make those classes fail to load for the
// rest of the VM's life. Such a probe is refused before it is registered.
TEST(ProbeHostileBytes, NamesTheVMWouldRefuseInSelectedClasses) {
  struct Row {
    std::string thisName;
    std::string methodName;
    const char* reason;
  };
  const std::string bad = "illegal text in the class file (not modified UTF-8) at constant #";
  const Row rows[] = {
      {"h/Ho\xFFstile", "onEnter", bad.c_str()},
      {std::string("h/Ho\0stile", 10), "onEnter", bad.c_str()},
      {"h/Ho\xF0\x9F\x98\x80stile", "onEnter", bad.c_str()},
      {"h/Ho.stile", "onEnter", "illegal class name"},
      {"h/Ho;stile", "onEnter", "illegal class name"},
      {"h/Ho[stile", "onEnter", "illegal class name"},
      {"h//Hostile", "onEnter", "illegal class name"},
      {"h/Hostile", "on/Exit", "illegal method name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.thisName + " " + row.methodName);
    ClassBuilder b;
    b.thisName = row.thisName;
    b.addClassAttribute(b.attribute("RuntimeInvisibleAnnotations", goodPattern(b)));
    // The valid onEnter means only the bad class or method name can fail.
    b.addMethod(0x0009, "onEnter", "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xb1}))});
    if (row.methodName != "onEnter") {
      // The second method carries the bad name and sits beside the valid onEnter.
      b.addMethod(0x0009, row.methodName, "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xb1}))});
    }
    KVector<unsigned char> bytes = b.buildVector();
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&bytes, PROBE_NEW, &result);
    std::vector<std::string> messages = messagesOf(result);
    ASSERT_EQ(1u, messages.size());
    // Only the prefix is checked, since the bad name itself is part of the message.
    EXPECT_EQ(0u, messages[0].find("Error: probe class h")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find(row.reason)) << messages[0];
    EXPECT_EQ(0, result.myDescriptors.size());
  }
}

TEST(ProbeHostileBytes, GarbageAndDamagedBytes) {
  // The cases are an empty vector, the class-file magic alone, the magic followed by six more
  // bytes, and 4096 bytes of 0xff or 0x00.
  std::vector<std::vector<unsigned char>> garbage = {
      {},
      {0xca, 0xfe, 0xba, 0xbe},
      {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 52, 0xff, 0xff},
      std::vector<unsigned char>(4096, 0xff),
      std::vector<unsigned char>(4096, 0x00),
  };
  ProbeCreationResult missing(false);
  Probes::createProbeDescriptor(nullptr, PROBE_NEW, &missing);
  // Null bytes give their own "no class bytes" message.
  EXPECT_EQ((std::vector<std::string>{"Error: cannot read probe class: no class bytes"}), messagesOf(missing));

  for (const auto& bytes : garbage) {
    KVector<unsigned char> vector = asVector(bytes, bytes.size());
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&vector, PROBE_NEW, &result);
    EXPECT_FALSE(result.isOK());
    EXPECT_EQ(0, result.myDescriptors.size());
  }

  // Random damage to real probes: any outcome but a crash is fine, as long
  // as the result stays consistent. CVP_PROBE_FUZZ_ROUNDS asks for more.
  const char* rounds = std::getenv("CVP_PROBE_FUZZ_ROUNDS");
  // The default is 3000 rounds; a value atoi cannot read gives 0 rounds.
  int count = rounds != nullptr ? std::atoi(rounds) : 3000;
  // The fixed seed makes every run damage the same bytes.
  std::mt19937 random(20261213);
  std::vector<std::vector<unsigned char>> seeds = {fixtureBytes("probefix/GoodProbe"),
                                                   fixtureBytes("probefix/Cases$RepeatedKinds"),
                                                   fixtureBytes("probefix/Cases$EnterParameterProblems")};
  for (int round = 0; round < count; round++) {
    std::vector<unsigned char> bytes = seeds[static_cast<size_t>(round) % seeds.size()];
    // Each round makes 1 to 4 changes, each one a random byte, a single flipped bit, or a byte set
    // to 0xff or 0x00.
    int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; c++) {
      size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<unsigned char>(random()); break;
        case 1: bytes[at] ^= static_cast<unsigned char>(1u << (random() % 8)); break;
        default: bytes[at] = (random() % 2) != 0 ? 0xff : 0x00; break;
      }
    }
    KVector<unsigned char> vector = asVector(bytes, bytes.size());
    // Even rounds use strict mode, so warnings make those results fail.
    ProbeCreationResult result(round % 2 == 0);
    Probes::createProbeDescriptor(&vector, PROBE_NEW, &result);
    expectConsistent(result);
    // Only OK results are run against a target class and then have their descriptors deleted.
    if (result.isOK()) {
      for (int i = 0; i < result.myDescriptors.size(); i++) {
        expectSelectedClassStaysLegal(result.myDescriptors.get(i));
      }
      result.myDescriptors.deleteContent();
    }
    // Stops at the first failing round and reports its number, so that round can be repeated with
    // the same seed.
    if (::testing::Test::HasFailure()) {
      FAIL() << "round " << round;
    }
  }
}
