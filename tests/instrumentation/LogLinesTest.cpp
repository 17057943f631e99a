// What the instrumentation logs about a method it leaves alone names the
// class and the method as the class file spells them, which may hold line
// breaks (the VM accepts them in both): every such name goes out escaped, on
// the one line of its message, and the J2EE pass says why it refused.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Logger.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/NativeMethodWrapper.h"

namespace {

const char* const kClass = "logtest/Line\nBreak";

class NoDatabase : public MethodIDProvider {
 public:
  int getMethodID(const char*, const char*, const char*) const override { return 5; }
  void addMethodFlags(int, int) const override {}
};

std::vector<std::string> logLines() {
  std::ifstream in(Logger::logFileName().c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that mention the test's class, escaped or not, after the first
// `from` lines of the log; none may begin with the part after the break.
std::vector<std::string> linesAbout(size_t from) {
  const std::vector<std::string> all = logLines();
  std::vector<std::string> about;
  for (size_t i = from; i < all.size(); i++) {
    EXPECT_NE(0u, all[i].rfind("Break", 0)) << "a forged line: " << all[i];
    if (all[i].find("logtest/Line") != std::string::npos) about.push_back(all[i]);
  }
  return about;
}

bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class DebugOn {
 public:
  explicit DebugOn(const char* name) {
    KVectorSafe<KString> names(1);
    names.add(KString(name));
    DebugSwitches::set(names);
  }
  ~DebugOn() { DebugSwitches::set(KVectorSafe<KString>(1)); }
};

TEST(LogLines, NativeWrapperDebugLinesEscapeTheNames) {
  const DebugOn natives("natives");
  ClassBuilder b;
  b.thisName = kClass;
  b.addMethod(0x0109, "wrap\tme", "()V");
  // The VM keeps natives marked caller-sensitive as they are.
  const int type = b.utf8("Ljdk/internal/reflect/CallerSensitive;");
  b.addMethod(0x0109, "keep\rme", "()V",
              {b.attribute("RuntimeVisibleAnnotations", ByteWriter().u2(1).u2(type).u2(0).bytes)});
  auto c = parseClass(b.build());
  ASSERT_NE(nullptr, c);
  const size_t before = logLines().size();
  EXPECT_TRUE(wrapNativeMethods(c.get()));
  const std::vector<std::string> lines = linesAbout(before);
  EXPECT_EQ(2u, lines.size());
  EXPECT_TRUE(anyContains(lines, "instrumenting native method: logtest/Line\\nBreak wrap\\tme"));
  EXPECT_TRUE(anyContains(lines, "native method will not be instrumented: logtest/Line\\nBreak keep\\rme"));
}

TEST(LogLines, TheJ2EEPassSaysWhyItLeftAMethod) {
  const DebugOn j2ee("j2ee");
  // Nops, then return: the block before the return takes the body to the
  // length at which the entry block would pass 65535 bytes.
  Bytes longBody(65496, 0x00);
  longBody.back() = 0xB1;
  const struct Case {
    const char* method;
    const char* descriptor;
    int maxLocals;
    Bytes code;
    const char* reason;
  } cases[] = {
      // execute(String) keeps its argument in a local of its own.
      {"execute", "(Ljava/lang/String;)Z", 65534, {0x03, 0xAC}, "no local slot left"},
      {"close", "()V", 1, longBody, "the resulting bytecode is too long"},
  };
  for (const Case& k : cases) {
    ClassBuilder b;
    b.major = 49;  // no frames to keep
    b.thisName = kClass;
    b.addMethod(0x0001, k.method, k.descriptor,
                {b.attribute("Code", ClassBuilder::codeBody(2, k.maxLocals, k.code))});
    auto c = parseClass(b.build());
    ASSERT_NE(nullptr, c) << k.method;
    NoDatabase provider;
    const size_t before = logLines().size();
    EXPECT_FALSE(instrumentForTracingAllocationJ2EE(&provider, c.get(), false, false, true)) << k.method;
    const std::vector<std::string> lines = linesAbout(before);
    EXPECT_EQ(2u, lines.size()) << k.method;
    EXPECT_TRUE(anyContains(lines, std::string("j2ee: logtest/Line\\nBreak ") + k.method + " - FAILED")) << k.method;
    EXPECT_TRUE(anyContains(lines, std::string("*** Warning ***: method logtest/Line\\nBreak.") + k.method +
                                       k.descriptor + " cannot be instrumented: " + k.reason + "."))
        << k.method;
  }
}

}  // namespace
