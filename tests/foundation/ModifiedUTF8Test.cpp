/*
 * Tests conversion of arbitrary bytes to modified UTF-8 and the check for well-formed modified
 * UTF-8. A table of cases gives, for each input, whether it already checks as well-formed and what
 * it converts to. Each output must also check as well-formed and convert to itself unchanged.
 * Separate tests cover a zero byte inside the given length and the worst-case output size.
 */
#include "foundation/ModifiedUTF8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The buffer is sized by modifiedUTF8Capacity, and the terminator must sit at out[n], so the
// returned string holds the n converted bytes without it.
std::string convert(const std::string& in) {
  std::vector<char> out(modifiedUTF8Capacity(static_cast<int>(in.size())));
  int64_t n = toModifiedUTF8(in.data(), static_cast<int>(in.size()), out.data());
  EXPECT_EQ(out[n], '\0');
  return std::string(out.data(), n);
}

struct Case {
  const char* name;
  std::string input;
  bool wellFormed;       // as a zero-terminated text (inputs here hold no NUL unless noted)
  std::string expected;  // the converted form
};

// Each byte that cannot be kept becomes one copy of this three-byte sequence, so "above U+10FFFF"
// yields four copies for its four bytes.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(ModifiedUTF8, ConvertsOrKeepsEachKindOfSequence) {
  const std::vector<Case> cases = {
      {"ascii", "abc/Def$1", true, "abc/Def$1"},
      {"empty", "", true, ""},
      {"two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"encoded NUL", "a\xC0\x80" "b", true, "a\xC0\x80" "b"},
      {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", true, "\xED\xA0\xBD\xED\xB8\x80"},
      {"four-byte becomes surrogate pair", "\xF0\x9F\x98\x80", false, "\xED\xA0\xBD\xED\xB8\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", false, "\xED\xAF\xBF\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
      {"stray continuation", "a\x80z", false, "a" + kReplacement + "z"},
      {"latin-1 byte", "caf\xE9!", false, "caf" + kReplacement + "!"},
      {"truncated at end", "ab\xE2\x82", false, "ab" + kReplacement + kReplacement},
      {"truncated before ascii", "\xE2\x82x", false, kReplacement + kReplacement + "x"},
      {"overlong slash", "\xC0\xAF", false, kReplacement + kReplacement},
      {"overlong three-byte", "\xE0\x80\xAF", false, kReplacement + kReplacement + kReplacement},
      {"0xFF", "\xFF", false, kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check reads c_str(), so it stops at the first NUL; the table's inputs hold none.
    EXPECT_EQ(isModifiedUTF8(c.input.c_str()), c.wellFormed);
    EXPECT_EQ(convert(c.input), c.expected);
    // What comes out is always well-formed and converts to itself.
    EXPECT_TRUE(isModifiedUTF8(c.expected.c_str()));
    EXPECT_EQ(convert(c.expected), c.expected);
  }
}

TEST(ModifiedUTF8, ZeroByteInsideLengthBecomesC080) {
  std::string in("a\0b", 3);
  EXPECT_EQ(convert(in), std::string("a\xC0\x80" "b"));
}

TEST(ModifiedUTF8, WorstCaseFitsTheCapacity) {
  // Each 0xFF becomes three bytes, so 1000 inputs give 3000 bytes plus the terminator, which is
  // exactly modifiedUTF8Capacity(1000) = 3001.
  std::string in(1000, '\xFF');
  std::string out = convert(in);
  EXPECT_EQ(static_cast<int64_t>(out.size()) + 1, modifiedUTF8Capacity(1000));
  // Three bytes per input byte outgrow 32 bits long before the input does.
  EXPECT_EQ(modifiedUTF8Capacity(0x7fffffff), 3 * INT64_C(0x7fffffff) + 1);
}

}  // namespace
