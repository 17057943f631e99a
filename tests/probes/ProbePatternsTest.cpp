/*
 * Checks how a probe's method pattern text is split into class, method and parameter parts and how
 * each part is validated. The first test passes every table row to addCheckedMethodPattern with a
 * fresh descriptor and result. It then compares the returned flag, the ordered messages, and the
 * parts stored in the descriptor's three parallel lists. The second test runs each text through
 * the three name predicates at once, so a single row shows where identifier, type-name and
 * parameter-type rules part ways.
 */
#include <gtest/gtest.h>

#include "ProbeTestSupport.h"
#include "probes/ProbePatterns.h"

namespace {

// The only error message; every row that expects it also expects nothing to be added.
const char* const SYNTAX = "Error: probe class p.Probe: invalid pattern syntax, must be <class>:<method>(<params>)";
const char* const PARAMETER = "Warning: probe class p.Probe: parameter pattern seems to be invalid";
const char* const CLASS = "Warning: probe class p.Probe: class name pattern seems to be invalid";
const char* const METHOD = "Warning: probe class p.Probe: method name pattern seems to be invalid";

// One row: the input, whether it is accepted, the three stored parts (read only when accepted),
// and the exact messages in the order they are emitted.
struct PatternCase {
  const char* pattern;
  bool added;
  const char* classPart;
  const char* methodPart;
  const char* parameterPart;
  std::vector<std::string> messages;
};

// Rows also fix the normalisation: "a.B:m( int ,,long )" stores "int,long" because each piece is
// trimmed and empty pieces are dropped. Plain String and Object gain "java.lang." (also with one
// "[]"), while "String[][]" and lower-case "string" stay as written. The row "1m(1x)" shows that
// parameters are checked before the method name.
const PatternCase ourPatternCases[] = {
    {"java.io.File:exists()", true, "java.io.File", "exists", "", {}},
    {"  a.B  :  m  (  )", true, "a.B", "m", "", {}},
    // Pieces that are blank only after trimming stay, empty.
    {"a.B:m( , )", true, "a.B", "m", ",", {PARAMETER, PARAMETER}},
    {"a.B:m(   )", true, "a.B", "m", "", {}},
    {"a.B:m( int ,,long )", true, "a.B", "m", "int,long", {}},
    {"a.B:m(String, String[], Object, Object[])", true, "a.B", "m",
     "java.lang.String,java.lang.String[],java.lang.Object,java.lang.Object[]", {}},
    {"a.B:m(String[][], java.lang.String, string)", true, "a.B", "m", "String[][],java.lang.String,string", {}},
    {"a.B:m(int[][*], *)", true, "a.B", "m", "int[][*],*", {}},
    {"a.B:m([])", true, "a.B", "m", "[]", {PARAMETER}},
    {"a.B:m(int][)", true, "a.B", "m", "int][", {PARAMETER}},
    {"a.B:m(int[[]])", true, "a.B", "m", "int[[]]", {PARAMETER}},
    {"a.B:m(int[]x)", true, "a.B", "m", "int[]x", {PARAMETER}},
    {"*:*(*)", true, "*", "*", "*", {}},
    {"com.*:get*()", true, "com.*", "get*", "", {}},
    {"com..x:m()", true, "com..x", "m", "", {CLASS}},
    {".com:m()", true, ".com", "m", "", {CLASS}},
    {":m()", true, "", "m", "", {CLASS}},
    {"a/b/C:m()", true, "a/b/C", "m", "", {CLASS}},
    {"a.B:<init>()", true, "a.B", "<init>", "", {METHOD}},
    {"a.B:(x)", true, "a.B", "", "x", {METHOD}},
    {"a.B:1m(1x)", true, "a.B", "1m", "1x", {PARAMETER, METHOD}},
    {"a.\xc3\xa9t\xc3\xa9:\xc3\xa9()", true, "a.\xc3\xa9t\xc3\xa9", "\xc3\xa9", "", {}},
    {"a.B:m(int) ", true, "a.B", "m", "int", {}},
    {"a.B:m(int) x)", true, "a.B", "m", "int", {}},
    {"a.B:m(int)x", false, "", "", "", {SYNTAX}},
    {"a.B.m(int)", false, "", "", "", {SYNTAX}},
    {"a.B:m)int(", false, "", "", "", {SYNTAX}},
    {"a(B:m)", false, "", "", "", {SYNTAX}},
    {"a.B:m(int", false, "", "", "", {SYNTAX}},
    {"", false, "", "", "", {SYNTAX}},
};

}  // namespace

TEST(ProbePatterns, RulesTable) {
  for (const PatternCase& c : ourPatternCases) {
    SCOPED_TRACE(c.pattern);
    // Non-strict, like the registry tests' helper with its default, so warnings alone never reject
    // a row.
    ProbeCreationResult result(false);
    KVectorSafe<KString> none(1);
    ProbeDescriptor descriptor(KString("p/Probe"), KString(), KString(), KString(), nullptr, nullptr, nullptr, false,
                               false, KString(), KString(), none);
    EXPECT_EQ(c.added, addCheckedMethodPattern(KString("p.Probe"), KString(c.pattern), &descriptor, &result));
    EXPECT_EQ(c.messages, messagesOf(result));
    // Asserted rather than expected, so that a rejected row never reaches get(0) on an empty list.
    ASSERT_EQ(c.added ? 1 : 0, descriptor.myPatternClasses.size());
    ASSERT_EQ(descriptor.myPatternClasses.size(), descriptor.myPatternMethods.size());
    ASSERT_EQ(descriptor.myPatternClasses.size(), descriptor.myPatternParameters.size());
    if (c.added) {
      EXPECT_STREQ(c.classPart, descriptor.myPatternClasses.get(0).c_str());
      EXPECT_STREQ(c.methodPart, descriptor.myPatternMethods.get(0).c_str());
      EXPECT_STREQ(c.parameterPart, descriptor.myPatternParameters.get(0).c_str());
    }
  }
}

// By these rows, '*', '$', '_' and non-ASCII bytes count as identifier characters and a leading
// digit does not. Type names add dot-separated segments with none empty. Parameter types add
// trailing "[]" or "[*]" pairs.
TEST(ProbePatterns, NameChecks) {
  struct {
    const char* text;
    bool identifier;
    bool typeName;
    bool parameterType;
  } cases[] = {
      {"a", true, true, true},           {"$_*9", true, true, true},   {"9a", false, false, false},
      {"a.b", false, true, true},        {"a..b", false, false, false}, {"a.", false, false, false},
      {".a", false, false, false},       {"", false, false, false},     {"a-b", false, false, false},
      {"\xe2\x82\xac", true, true, true}, {"a[]", false, false, true},  {"a[*]", false, false, true},
      {"a[]]", false, false, false},     {"a[", false, false, false},   {"a.b[][]", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.identifier, isValidJavaIdentifierPattern(KString(c.text)));
    EXPECT_EQ(c.typeName, isValidTypeNamePattern(KString(c.text)));
    EXPECT_EQ(c.parameterType, isValidParameterTypePattern(KString(c.text)));
  }
}
