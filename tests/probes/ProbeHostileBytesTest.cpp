// Probe class bytes come from outside (a jar, a directory, or Java through
// the registration by bytecode): whatever they hold, reading them ends in
// messages of the request, never in an assertion or an exit.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "ClassBuilder.h"
#include "ProbeTestSupport.h"

namespace {

KVector<unsigned char> asVector(const std::vector<unsigned char>& bytes, size_t length) {
  KVector<unsigned char> vector(static_cast<int>(length) + 1);
  for (size_t i = 0; i < length; i++) {
    vector.add(bytes[i]);
  }
  return vector;
}

// The request's state must be one the registration paths can act on.
void expectConsistent(const ProbeCreationResult& result) {
  for (const std::string& message : messagesOf(result)) {
    EXPECT_TRUE(message.rfind("Error: ", 0) == 0 || message.rfind("Warning: ", 0) == 0) << message;
  }
  for (int i = 0; i < result.myDescriptors.size(); i++) {
    const ProbeDescriptor* d = result.myDescriptors.get(i);
    EXPECT_EQ(d->myPatternClasses.size(), d->myPatternMethods.size());
    EXPECT_EQ(d->myPatternClasses.size(), d->myPatternParameters.size());
  }
}

Bytes methodPattern(ClassBuilder& b, const char* pattern) {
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
  const char* what;
  Bytes (*classPattern)(ClassBuilder& b);  // the class's annotation attribute body
  const char* onEnterDescriptor;
  Bytes (*parameterAnnotations)(ClassBuilder& b);  // empty: none
  const char* message;
};

Bytes goodPattern(ClassBuilder& b) { return methodPattern(b, "a.B:c()"); }

Bytes noParameterAnnotations(ClassBuilder&) { return Bytes(); }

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
       body.resize(body.size() - 1);
       return body;
     },
     "()V", noParameterAnnotations, "Error: probe class h.Hostile: malformed @MethodPattern annotation"},
    {"@Param with a string",
     goodPattern, "(I)V",
     [](ClassBuilder& b) {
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
};

}  // namespace

TEST(ProbeHostileBytes, EveryTruncationOfARealProbeIsAReadError) {
  std::vector<unsigned char> bytes = fixtureBytes("probefix/GoodProbe");
  ASSERT_GT(bytes.size(), 100u);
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
    if (!parameterAnnotations.empty()) {
      attributes.push_back(b.attribute("RuntimeInvisibleParameterAnnotations", parameterAnnotations));
    }
    b.addMethod(0x0009, "onEnter", shape.onEnterDescriptor, attributes);
    KVector<unsigned char> bytes = b.buildVector();
    ProbeCreationResult result(false);
    Probes::createProbeDescriptor(&bytes, PROBE_NEW, &result);
    EXPECT_EQ((std::vector<std::string>{shape.message}), messagesOf(result));
    EXPECT_EQ(0, result.myDescriptors.size());
    EXPECT_EQ((std::vector<std::string>{"h.Hostile"}), toStrings(result.myScannedClasses));
  }
}

TEST(ProbeHostileBytes, GarbageAndDamagedBytes) {
  std::vector<std::vector<unsigned char>> garbage = {
      {},
      {0xca, 0xfe, 0xba, 0xbe},
      {0xca, 0xfe, 0xba, 0xbe, 0, 0, 0, 52, 0xff, 0xff},
      std::vector<unsigned char>(4096, 0xff),
      std::vector<unsigned char>(4096, 0x00),
  };
  ProbeCreationResult missing(false);
  Probes::createProbeDescriptor(nullptr, PROBE_NEW, &missing);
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
  int count = rounds != nullptr ? std::atoi(rounds) : 3000;
  std::mt19937 random(20261213);
  std::vector<std::vector<unsigned char>> seeds = {fixtureBytes("probefix/GoodProbe"),
                                                   fixtureBytes("probefix/Cases$RepeatedKinds"),
                                                   fixtureBytes("probefix/Cases$EnterParameterProblems")};
  for (int round = 0; round < count; round++) {
    std::vector<unsigned char> bytes = seeds[static_cast<size_t>(round) % seeds.size()];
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
    ProbeCreationResult result(round % 2 == 0);
    Probes::createProbeDescriptor(&vector, PROBE_NEW, &result);
    expectConsistent(result);
    if (::testing::Test::HasFailure()) {
      FAIL() << "round " << round;
    }
    if (result.isOK()) {
      result.myDescriptors.deleteContent();
    }
  }
}
