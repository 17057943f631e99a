/*
 * Tests ProbeCreationResult on its own: how errors and warnings are formatted with optional class,
 * method and parameter parts; how the strict flag turns warnings into errors for isOK and
 * getAllErrors; how scanned class names are joined; and how registered probe classes are written
 * to the log. The logging test reads back the file named by Logger::logFileName, so it sees lines
 * written earlier in the same process.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ProbeTestSupport.h"
#include "foundation/Logger.h"

namespace {

std::string logText() {
  // Rereads the whole log on each call, so it sees everything written so far.
  std::ifstream in(Logger::logFileName().c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(ProbeCreationResult, MessageFormsShowTheParameterOneBased) {
  ProbeCreationResult result(false);
  result.addError(KString("plain"));
  result.addError(KString("a.B"), KString("bad class"));
  result.addWarning(KString("a.B"), KString("onEnter"), KString("odd method"));
  // The parameter is given 0-based and shown 1-based: 0 appears as "#1" and 11 as "#12".
  result.addError(KString("a.B"), KString("onReturn"), 0, KString("bad parameter"));
  result.addWarning(KString("plain warning"));
  result.addWarning(KString("a.B"), KString("odd class"));
  result.addError(KString("a.B"), KString("onEnter"), KString("bad method"));
  result.addWarning(KString("a.B"), KString("onEnter"), 11, KString("odd parameter"));
  // Messages keep the order they were added in, whatever their kind and form.
  EXPECT_EQ((std::vector<std::string>{
                "Error: plain",
                "Error: probe class a.B: bad class",
                "Warning: probe class a.B, method onEnter: odd method",
                "Error: probe class a.B, method onReturn, parameter #1: bad parameter",
                "Warning: plain warning",
                "Warning: probe class a.B: odd class",
                "Error: probe class a.B, method onEnter: bad method",
                "Warning: probe class a.B, method onEnter, parameter #12: odd parameter",
            }),
            messagesOf(result));
  EXPECT_FALSE(result.isOK());
  // getAllErrors holds only the errors, in order, each preceded by a newline, so the text starts
  // with "\n" and has no trailing newline.
  EXPECT_STREQ(
      "\nError: plain\nError: probe class a.B: bad class\nError: probe class a.B, method onReturn, parameter #1: "
      "bad parameter\nError: probe class a.B, method onEnter: bad method",
      result.getAllErrors().c_str());
  std::string all = result.getAllMessages().c_str();
  // getAllMessages also starts with a newline, and the first warning follows the first two errors
  // just as they were added.
  EXPECT_EQ(0u, all.find("\nError: plain\nError: probe class a.B: bad class\nWarning: "));
  EXPECT_NE('\n', all.back());
}

TEST(ProbeCreationResult, WarningsCountAsErrorsOnlyInStrictMode) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "normal");
    ProbeCreationResult result(strict);
    // An empty result is OK in both modes and gives empty message strings.
    EXPECT_TRUE(result.isOK());
    EXPECT_STREQ("", result.getAllMessages().c_str());
    EXPECT_STREQ("", result.getAllErrors().c_str());
    result.addWarning(KString("w1"));
    result.addWarning(KString("a.B"), KString("w2"));
    // Two warnings leave a normal result OK but make a strict one fail; only in strict mode does
    // getAllErrors include them.
    EXPECT_EQ(!strict, result.isOK());
    EXPECT_STREQ("\nWarning: w1\nWarning: probe class a.B: w2", result.getAllMessages().c_str());
    EXPECT_STREQ(strict ? "\nWarning: w1\nWarning: probe class a.B: w2" : "", result.getAllErrors().c_str());
  }
}

TEST(ProbeCreationResult, ScannedClassesJoined) {
  ProbeCreationResult result(false);
  // Names are joined with ", "; with none the text is empty.
  EXPECT_STREQ("", result.getScannedClasses().c_str());
  result.myScannedClasses.add(KString("a.B"));
  EXPECT_STREQ("a.B", result.getScannedClasses().c_str());
  result.myScannedClasses.add(KString("a.B$C"));
  EXPECT_STREQ("a.B, a.B$C", result.getScannedClasses().c_str());
}

TEST(ProbeCreationResult, RegisteredClassesLoggedWithDotsAndEscapes) {
  {
    ProbeCreationResult empty(false);
    // A result with no descriptors still logs a count of 0.
    empty.logRegisteredProbeClasses();
  }
  EXPECT_NE(std::string::npos, logText().find("Successfully registered probe classes: 0\n")) << logText();

  ProbeCreationResult result(false);
  KVectorSafe<KString> none(1);
  for (const char* name : {"a/b/Outer$Inner", "x/Evil\nSuccessfully registered probe classes: 99"}) {
    // Only the class name matters for the log, so the other fields are empty or null.
    result.myDescriptors.add(new ProbeDescriptor(KString(name), KString(), KString(), KString(), nullptr, nullptr,
                                                 nullptr, false, false, KString(), KString(), none));
  }
  result.logRegisteredProbeClasses();
  std::string log = logText();
  // Slashes become dots, and the newline in the second name is written as backslash-n, so it stays
  // on its own "Registered" line.
  EXPECT_NE(std::string::npos, log.find("Successfully registered probe classes: 2\n  Registered: a.b.Outer$Inner\n"
                                        "  Registered: x.Evil\\nSuccessfully registered probe classes: 99"))
      << log;
  // No line of the log begins with the count text hidden in that name.
  EXPECT_EQ(std::string::npos, log.find("\nSuccessfully registered probe classes: 99")) << log;
  result.myDescriptors.deleteContent();
}
