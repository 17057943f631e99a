/*
 * Checks the text and byte helpers against fixed tables of inputs: class signatures turned into
 * Java names, values with the CVPQUOTED prefix decoded from hex, wildcard patterns, big-endian
 * reads from a byte buffer, hex digits, and English error texts looked up by errno. Each case
 * carries its input in the failure message, so a failing row names itself. Returned strings are
 * released the way each helper hands them out: delete[] for names and free for unquoted values and
 * copies. Null buffers and negative indexes are expected to stop the process with an assertion.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/TextUtils.h"

namespace {

TEST(TextUtils, ClassSignatureToJavaName) {
  struct Case {
    const char* signature;
    const char* expected;
  };
  const Case cases[] = {
      {"[[I", "int[][]"},
      {"Ljava/lang/String;", "java.lang.String"},
      {"[Ljava/util/Map$Entry;", "java.util.Map$Entry[]"},
      {"Z", "boolean"},
      {"[B", "byte[]"},
      {"J", "long"},
      {"java/lang/Object", "java.lang.Object"},
      {"[[[Lx;", "x[][][]"},
  };
  for (const Case& c : cases) {
    char* name = classSignature2fqName(c.signature);
    EXPECT_STREQ(c.expected, name) << c.signature;
    delete[] name;
  }
}

TEST(TextUtils, UnquoteDecodesOnlyWellFormedValues) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Pairs of hex digits after the prefix decode to bytes in either letter case; an odd count (414)
  // or a non-hex digit (4G) returns the whole input unchanged.
  const Case cases[] = {
      {"CVPQUOTED", ""},
      {"CVPQUOTED4142", "AB"},
      {"CVPQUOTED6a6B", "jk"},
      {"CVPQUOTED414", "CVPQUOTED414"},
      {"CVPQUOTED4G", "CVPQUOTED4G"},
      {"plain,value", "plain,value"},
      {"CVPQUOTED2C3D", ",="},
  };
  for (const Case& c : cases) {
    char* value = unquote(c.text);
    EXPECT_STREQ(c.expected, value) << c.text;
    std::free(value);
  }
  EXPECT_EQ(nullptr, unquote(nullptr));
}

TEST(TextUtils, WildcardMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // Matching is case-sensitive and must cover the whole text; "*aab" on "aaaab" passes only if the
  // star can take more than its first possible match.
  const Case cases[] = {
      {"a*c", "abc", true},   {"a*c", "ac", true},      {"a*c", "abd", false},  {"*", "", true},
      {"", "", true},         {"", "a", false},         {"a**", "a", true},     {"*b*", "abc", true},
      {"abc", "ABC", false},  {"a*b*c", "aXbYbZc", true}, {"a*bc", "abcbd", false}, {"*.Foo", "x.y.Foo", true},
      {"java.*", "javax.swing", false}, {"**a", "bba", true}, {"a", "", false},
      {"*aab", "aaaab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, wildcardMatch(c.pattern, c.text)) << c.pattern << " ~ " << c.text;
  }
  // A null pattern matches any text.
  EXPECT_TRUE(wildcardMatch(nullptr, "anything"));
  EXPECT_TRUE(wildcardMatchW(L"a*c", L"abc"));
  EXPECT_FALSE(wildcardMatchW(L"a*c", L"abd"));
}

TEST(TextUtils, BigEndianReads) {
  // Reads are big-endian and signed: FF FE gives -2, and 80 00 00 00 gives the lowest int, while
  // readByte gives 0 to 255.
  const char bytes[] = {'\xFF', '\xFE', '\x80', '\x00', '\x00', '\x00', '\x12', '\x34'};
  EXPECT_EQ(-2, readInt2(bytes, 0));
  EXPECT_EQ(0x1234, readInt2(bytes, 6));
  EXPECT_EQ(-2147483647 - 1, readInt4(bytes, 2));
  EXPECT_EQ(0x1234, readInt4(bytes, 4));
  EXPECT_EQ(255, readByte(bytes, 0));
  EXPECT_EQ(0x80, readByte(bytes, 2));
}

TEST(TextUtils, HexDigitsAndSmallHelpers) {
  EXPECT_EQ(0, hexDigitValue('0'));
  EXPECT_EQ(10, hexDigitValue('a'));
  EXPECT_EQ(15, hexDigitValue('F'));
  EXPECT_EQ(-1, hexDigitValue('g'));
  EXPECT_EQ(-1, hexDigitValue('\0'));
  EXPECT_EQ(5, k_abs(-5));
  char* copy = k_strdup("text");
  EXPECT_STREQ("text", copy);
  std::free(copy);
}

TEST(TextUtils, EnglishErrorMessagesByErrno) {
  EXPECT_STREQ("Permission denied", getEnglishErrorMessage(EACCES));
  EXPECT_STREQ("No space left on device", getEnglishErrorMessage(ENOSPC));
  EXPECT_STREQ("Filename too long", getEnglishErrorMessage(ENAMETOOLONG));
  EXPECT_STREQ("Directory not empty", getEnglishErrorMessage(ENOTEMPTY));
  EXPECT_STREQ("Resource deadlock would occur", getEnglishErrorMessage(EDEADLK));
  // Zero and numbers missing from the table give null, not a text.
  EXPECT_EQ(nullptr, getEnglishErrorMessage(0));
  EXPECT_EQ(nullptr, getEnglishErrorMessage(ENOTBLK));
  EXPECT_EQ(nullptr, getEnglishErrorMessage(ETXTBSY));
  EXPECT_EQ(nullptr, getEnglishErrorMessage(ECONNREFUSED));
}

TEST(TextUtilsDeathTest, NullBuffersAreAssertions) {
  // The expected messages are the asserted conditions, so each death names which precondition
  // failed.
  EXPECT_DEATH(readInt4(nullptr, 0), "Assertion failed: input");
  EXPECT_DEATH(readInt2("ab", -1), "beginIndex >= 0");
  EXPECT_DEATH(readByte("ab", -1), "index >= 0");
}

}  // namespace
