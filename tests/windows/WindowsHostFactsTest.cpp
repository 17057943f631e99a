// The rules of the Windows host services, fed with made-up readings.

#include <gtest/gtest.h>

#include "platform/windows/WindowsHostFacts.h"

using namespace WindowsHostFacts;

TEST(WindowsHostFacts, HostIdIsTheUuidNodeOrTheFallback) {
  unsigned char uuid[16] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  // The id is the last six UUID bytes read as one big-endian number: 0x001A2B3C4D5E is
  // 112394521950, and the first ten bytes play no part.
  EXPECT_EQ(112394521950u, hostIdFromUuidNode(uuid, true));
  // With the flag false, the same bytes give the fallback id instead of the node.
  EXPECT_EQ(3405691582u, hostIdFromUuidNode(uuid, false));
  unsigned char high[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // With six 0xff node bytes the result is 2^48 - 1, so each byte is taken unsigned.
  EXPECT_EQ(0xFFFFFFFFFFFFu, hostIdFromUuidNode(high, true));  // 48 bits, never negative
}

TEST(WindowsHostFacts, SecondHostIdMixesComputerNameAndHostId) {
  EXPECT_EQ(4259958u, hostId2(L"A", "7"));
  // An empty computer name and an empty host id mix to 0.
  EXPECT_EQ(0u, hostId2(L"", ""));
  // h1 wraps in 32 bits and is taken unsigned: the result stays 48-bit.
  const uint64_t big = hostId2(L"\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF", "3405691582");
  EXPECT_LT(big, 1ull << 48);
}

TEST(WindowsHostFacts, CommandLineSplitsOnBlanksAndDropsQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> arguments;
  } cases[] = {
      {"prog  \"a b\" c\"\"d \"\"", {"prog", "a b", "cd"}},
      {"", {}},
      {"   ", {}},
      {"java\t-version", {"java\t-version"}},          // tabs do not separate
      {"a\\\"b c\"", {"a\\b c"}},                       // no backslash escapes
      {"\"C:\\Program Files\\x.exe\" -y", {"C:\\Program Files\\x.exe", "-y"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"\xC3\xA9t\xC3\xA9 z", {"\xC3\xA9t\xC3\xA9", "z"}},  // UTF-8 bytes pass through
  };
  for (const Case& c : cases) {
    KVectorSafe<KString> arguments(4);
    splitCommandLine(c.line, &arguments);
    // ASSERT stops this test on a count mismatch before the loop below reads past either list.
    ASSERT_EQ(c.arguments.size(), static_cast<size_t>(arguments.size())) << c.line;
    for (size_t i = 0; i < c.arguments.size(); i++) {
      EXPECT_STREQ(c.arguments[i].c_str(), arguments.get(static_cast<int>(i)).c_str()) << c.line;
    }
  }
}

TEST(WindowsHostFacts, OperatingSystemNames) {
  struct Case {
    unsigned platform, major, minor, product, architecture;
    const char* name;
  } cases[] = {
      {0, 3, 1, 1, 0, "Windows 3.1"},          {1, 4, 10, 1, 0, "Windows 9x"},
      {2, 4, 0, 1, 0, "Windows NT"},           {2, 5, 0, 1, 0, "Windows 2000"},
      {2, 5, 1, 1, 0, "Windows XP"},           {2, 5, 2, 1, 9, "Windows XP (64-bit)"},
      {2, 5, 2, 1, 0, "Windows 2003"},         {2, 5, 2, 3, 9, "Windows 2003"},
      {2, 5, 3, 1, 0, "Windows NT (unknown)"}, {2, 6, 0, 1, 9, "Windows Vista"},
      {2, 6, 1, 1, 9, "Windows 7"},            {2, 6, 0, 3, 9, "Windows Server 2008"},
      {2, 6, 1, 2, 9, "Windows Server 2008 R2"}, {2, 6, 2, 1, 9, "Windows NT (unknown)"},
      {2, 10, 0, 1, 9, "Windows NT (unknown)"}, {3, 10, 0, 1, 9, "Windows (unknown)"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, operatingSystemName(c.platform, c.major, c.minor, c.product, c.architecture))
        << c.platform << " " << c.major << "." << c.minor;
  }
}

TEST(WindowsHostFacts, VersionTextKeepsEveryDigit) {
  // Through a double, 10.0 and 6.10 would come out as "10" and "6.1".
  EXPECT_STREQ("10.0", versionText(10, 0).c_str());
  EXPECT_STREQ("6.10", versionText(6, 10).c_str());
  EXPECT_STREQ("6.1", versionText(6, 1).c_str());
  // The largest 32-bit major is written out in full.
  EXPECT_STREQ("4294967295.0", versionText(4294967295u, 0).c_str());
}

TEST(WindowsHostFacts, CounterReadingsBecomeExactNanoseconds) {
  EXPECT_EQ(0, counterToNs(0, 10000000));
  EXPECT_EQ(100, counterToNs(1, 10000000));
  // A frequency of 3579545 ticks a second makes 3579545 ticks exactly one second.
  EXPECT_EQ(1000000000, counterToNs(3579545, 3579545));
  // A year of uptime at 10 MHz: a double would drop the last nanoseconds,
  // and counter * 1e9 would overflow.
  const int64_t year = 365LL * 86400 * 10000000 + 1;
  // 315360000000001 ticks at 10 MHz are 100 ns apiece, giving 31536000000000100 ns, which still
  // fits in 64 bits.
  EXPECT_EQ(365LL * 86400 * 1000000000 + 100, counterToNs(year, 10000000));
  // A zero frequency gives -1.
  EXPECT_EQ(-1, counterToNs(5, 0));
}
