/*
 * Tests KString's operations on NUL-terminated chars: comparison, affix tests, splitting,
 * trimming, searching, number text, substrings and copies, plus the assertions that misuse
 * triggers. splitToStd turns a split result into std::string values, so a whole token list can be
 * checked in one assertion.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "foundation/KString.h"

namespace {

std::vector<std::string> splitToStd(const char* text, const char* delimiters) {
  // Capacity 1 makes any split into two or more tokens grow the output vector.
  KVectorSafe<KString> out(1);
  KString(text).split(delimiters, out);
  std::vector<std::string> result;
  for (int i = 0; i < out.size(); i++) {
    result.push_back(out.get(i).c_str());
  }
  return result;
}

TEST(KString, EmptyStringsOwnATerminator) {
  KString a;
  KString b("");
  EXPECT_EQ(0, a.length());
  EXPECT_EQ(0, b.length());
  ASSERT_NE(nullptr, a.c_str());
  EXPECT_EQ('\0', a.c_str()[0]);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(-1, a.lastIndexOf('x'));
}

TEST(KString, CompareIsSignedAndPrefixFirst) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Only the sign comes back, as -1, 0 or 1. A prefix sorts first, and the byte written \xE9 sorts
  // below "a", so chars compare as signed.
  const Case cases[] = {
      {"a", "ab", -1}, {"ab", "a", 1}, {"", "", 0}, {"abc", "abc", 0}, {"\xE9", "a", -1}, {"b", "a", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, KString::compare(c.a, c.b)) << c.a << " vs " << c.b;
  }
}

TEST(KString, StartsWithAndEndsWith) {
  struct Case {
    const char* source;
    const char* affix;
    bool starts;
    bool ends;
  };
  // An empty affix matches any source, and an affix longer than its source never matches.
  const Case cases[] = {
      {"abc", "", true, true},    {"", "", true, true},       {"ab", "abc", false, false},
      {"abc", "ab", true, false}, {"abc", "bc", false, true}, {"abc", "abc", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.starts, KString::startsWith(c.source, c.affix)) << c.source << " / " << c.affix;
    EXPECT_EQ(c.ends, KString(c.source).endsWith(c.affix)) << c.source << " / " << c.affix;
  }
}

TEST(KString, SplitSkipsEmptyTokens) {
  // Any char in the delimiter string ends a token. Runs of delimiters and delimiters at either end
  // give no empty tokens, and an empty delimiter set returns the whole text as one token.
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), splitToStd("a,,b,", ","));
  EXPECT_EQ((std::vector<std::string>{}), splitToStd(",", ","));
  EXPECT_EQ((std::vector<std::string>{}), splitToStd("", ","));
  EXPECT_EQ((std::vector<std::string>{"abc"}), splitToStd("abc", ""));
  EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), splitToStd(" x;y z ", " ;"));
  EXPECT_EQ((std::vector<std::string>{"q"}), splitToStd("q", ","));
  // The output list is appended to, not cleared.
  KVectorSafe<KString> out(1);
  out.add("keep");
  KString("p,q").split(",", out);
  EXPECT_EQ(3, out.size());
  EXPECT_STREQ("keep", out.get(0).c_str());
}

TEST(KString, TrimRemovesCodes1To32Only) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"  x y \t", "x y"}, {"\t\n", ""}, {"", ""}, {"\xA0x\xA0", "\xA0x\xA0"}, {"x", "x"}, {"\x01z\x20", "z"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.expected, KString(c.text).trim().c_str());
  }
}

TEST(KString, IndexOfCases) {
  // An empty needle is found at 0, even in empty text.
  EXPECT_EQ(0, KString::_indexOf("abc", 3, "", 0));
  EXPECT_EQ(0, KString::_indexOf("", 0, "", 0));
  EXPECT_EQ(-1, KString::_indexOf("", 0, "a", 1));
  EXPECT_EQ(2, KString::_indexOf("abcabc", 6, "ca", 2));
  EXPECT_EQ(-1, KString::_indexOf("abcabc", 6, "cb", 2));
  EXPECT_EQ(4, KString::_indexOf("aaaab", 5, "b", 1));
  KString s("hello.world/x");
  // indexOf with two chars gives the first position of either: in hello.world/x the dot at 5 comes
  // before the slash at 11.
  EXPECT_EQ(5, s.indexOf('/', '.'));
  EXPECT_EQ(11, s.indexOf('/', '/'));
  EXPECT_EQ(9, s.lastIndexOf('l'));
}

TEST(KString, DecimalText) {
  EXPECT_STREQ("-120", KString(-120).c_str());
  EXPECT_STREQ("0", KString(0).c_str());
  EXPECT_STREQ("9223372036854775807", KString(LLONG_MAX).c_str());
  // LLONG_MIN prints in full even though its magnitude has no positive long long.
  EXPECT_STREQ("-9223372036854775808", KString(LLONG_MIN).c_str());
  EXPECT_STREQ("4294967295", KString(4294967295u).c_str());
  EXPECT_STREQ("n=-5", (KString("n=") + (-5)).c_str());
  EXPECT_TRUE(KWString(L"-7") == KWString(-7));
}

TEST(KString, HexDigits) {
  EXPECT_STREQ("00FF", KString::hex(255, 4).c_str());
  // Digits come in upper case, padded with zeros to the count asked and cut to the lowest ones
  // when fewer are asked. 0x12345 with 2 digits gives 45, and -1 fills all 16 digits of 64 bits.
  EXPECT_STREQ("FFFFFFFFFFFFFFFF", KString::hex(-1, 16).c_str());
  EXPECT_STREQ("FF", KString::hex(-1, 2).c_str());
  EXPECT_STREQ("45", KString::hex(0x12345, 2).c_str());
  EXPECT_STREQ("00010085", KString::hex(0x10085, 8).c_str());
}

TEST(KString, SubstringReplaceLowerAndConcatenation) {
  KString s("Hello/World");
  EXPECT_STREQ("", s.substring(s.length(), s.length()).c_str());
  EXPECT_STREQ("World", s.substring(6, 11).c_str());
  KString copy = s;
  // replace and toLowerCase return the string so they chain, and they change only the copy.
  copy.replace('/', '.').toLowerCase();
  EXPECT_STREQ("hello.world", copy.c_str());
  EXPECT_STREQ("Hello/World", s.c_str());
  EXPECT_STREQ("a-b-c", ("a" + KString("-b") + "-" + KString("c")).c_str());
  EXPECT_STREQ("xy", KString::concat("x", "y").c_str());
  EXPECT_STREQ("ab", KString("abc", 2).c_str());
  // The two-index form takes chars from the first index up to, but not including, the second.
  EXPECT_STREQ("bc", KString("abcd", 1, 3).c_str());
  EXPECT_TRUE(KString("x") != "y");
}

TEST(KString, AssignmentIsDeepAndSelfSafe) {
  KString a("text");
  KString b;
  b = a;
  b.replace('t', 'T');
  EXPECT_STREQ("text", a.c_str());
  KString& alias = a;
  a = alias;
  EXPECT_STREQ("text", a.c_str());
}

TEST(KStringDeathTest, MisuseIsAnAssertion) {
  const char* nothing = nullptr;
  EXPECT_DEATH(KString{nothing}, "Assertion failed: s != NULL, file KString\\.h");
  EXPECT_DEATH(KString("abc").substring(2, 1), "beginIndex <= endIndex");
  EXPECT_DEATH(KString("abc").substring(1, 4), "endIndex <= len");
  EXPECT_DEATH(KString::hex(1, 17), "hexDigits <= 16");
  EXPECT_DEATH(KString("abc", 4), "_length\\(s\\) >= length");
}

}  // namespace
