/*
 * Computes SHA-1 in pieces. update gathers bytes into a 64-byte block and compresses each full
 * block into the five-word state. finish feeds the padding and the bit length through update as
 * well, so the last blocks take the same path, then writes the state out big-endian.
 */
#include "foundation/Sha1.h"

#include <cstring>

namespace {

// Only called with 1, 5 and 30, never 0 or 32, so neither shift reaches the full word width.
uint32_t rotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

}  // namespace

Sha1::Sha1() : myState{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u}, myBlockLength(0),
               myTotalLength(0) {}

void Sha1::update(const unsigned char* bytes, size_t length) {
  // Counted in bytes; finish multiplies by 8.
  myTotalLength += length;
  while (length > 0) {
    // Fills at most the rest of the block: with 10 bytes buffered and 100 given, 54 complete the
    // block, which is compressed, and the other 46 start the next one.
    size_t take = sizeof myBlock - myBlockLength;
    if (take > length) {
      take = length;
    }
    std::memcpy(myBlock + myBlockLength, bytes, take);
    myBlockLength += take;
    bytes += take;
    length -= take;
    if (myBlockLength == sizeof myBlock) {
      compressBlock();
      myBlockLength = 0;
    }
  }
}

void Sha1::finish(unsigned char op_digest[kDigestLength]) {
  // Taken before padding, because the padding's own update calls add to myTotalLength.
  const uint64_t bitLength = myTotalLength * 8;
  const unsigned char marker = 0x80;
  update(&marker, 1);
  const unsigned char zero = 0;
  // Leaves 8 bytes for the length. With 60 bytes buffered, the marker makes 61, zeros fill to 64,
  // that block is compressed, and 56 more zeros follow.
  while (myBlockLength != 56) {
    update(&zero, 1);
  }
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; i++) {
    lengthBytes[i] = static_cast<unsigned char>(bitLength >> (56 - 8 * i));
  }
  update(lengthBytes, sizeof lengthBytes);
  for (int i = 0; i < 5; i++) {
    for (int b = 0; b < 4; b++) {
      op_digest[4 * i + b] = static_cast<unsigned char>(myState[i] >> (24 - 8 * b));
    }
  }
}

void Sha1::compressBlock() {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) {
    // Message words are read big-endian.
    w[i] = (static_cast<uint32_t>(myBlock[4 * i]) << 24) | (static_cast<uint32_t>(myBlock[4 * i + 1]) << 16) |
           (static_cast<uint32_t>(myBlock[4 * i + 2]) << 8) | static_cast<uint32_t>(myBlock[4 * i + 3]);
  }
  for (int i = 16; i < 80; i++) {
    w[i] = rotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  }
  uint32_t a = myState[0], b = myState[1], c = myState[2], d = myState[3], e = myState[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f;
    uint32_t k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      // Each bit is the majority of the bits of b, c and d.
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const uint32_t next = rotateLeft(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rotateLeft(b, 30);
    b = a;
    a = next;
  }
  myState[0] += a;
  myState[1] += b;
  myState[2] += c;
  myState[3] += d;
  myState[4] += e;
}
