#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/Sha1.h"

namespace {

std::string hex(const unsigned char* digest) {
  std::string text;
  char pair[3];
  for (int i = 0; i < Sha1::kDigestLength; i++) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Fed in pieces of the given size, so that pieces straddle the 64-byte
// blocks and the padding lands at every offset that matters.
std::string digestOf(const std::string& text, size_t piece) {
  Sha1 sha;
  for (size_t at = 0; at < text.size(); at += piece) {
    const size_t length = text.size() - at < piece ? text.size() - at : piece;
    sha.update(reinterpret_cast<const unsigned char*>(text.data()) + at, length);
  }
  unsigned char digest[Sha1::kDigestLength];
  sha.finish(digest);
  return hex(digest);
}

TEST(Sha1, KnownDigests) {
  struct Case {
    std::string text;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},  // padding fits the block
      {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},  // padding needs another
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& k : cases) {
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
      EXPECT_EQ(digestOf(k.text, piece), k.digest) << k.text.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
