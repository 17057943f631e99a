#ifndef CVP_FOUNDATION_SHA1_H
#define CVP_FOUNDATION_SHA1_H

// SHA-1 of a byte stream fed in pieces. Used where a value must equal one
// the Java runtime derives with SHA-1 (a class's default serialVersionUID),
// not for security. One object per digest; no locks.

#include <cstddef>
#include <cstdint>

class Sha1 {
 public:
  static const int kDigestLength = 20;

  Sha1();
  void update(const unsigned char* bytes, size_t length);
  // Pads, finishes and writes the digest; the object is spent afterwards.
  void finish(unsigned char op_digest[kDigestLength]);

 private:
  void compressBlock();

  uint32_t myState[5];
  unsigned char myBlock[64];
  size_t myBlockLength;
  uint64_t myTotalLength;
};

#endif
