#ifndef CVP_TESTS_DATABASE_TESTBYTES_H
#define CVP_TESTS_DATABASE_TESTBYTES_H

// Expected byte streams built by explicit shifts (never by copying memory),
// and a writer that captures what the code under test writes. The capture
// buffer is tiny so that values straddle flushes as they do in real files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/AbstractWriter.h"

struct Bytes {
  std::vector<unsigned char> b;

  Bytes& i32(int32_t v) {
    uint32_t u = (uint32_t)v;
    for (int k = 0; k < 4; k++) b.push_back((unsigned char)(u >> (8 * k)));
    return *this;
  }
  Bytes& i64(int64_t v) {
    uint64_t u = (uint64_t)v;
    for (int k = 0; k < 8; k++) b.push_back((unsigned char)(u >> (8 * k)));
    return *this;
  }
  Bytes& str(const char* s) {
    if (s == nullptr) return i32(-1);
    i32((int32_t)strlen(s));
    for (const char* p = s; *p; p++) b.push_back((unsigned char)*p);
    return *this;
  }
};

class CaptureWriter : public AbstractWriter {
 public:
  explicit CaptureWriter(int capacity = 5) : AbstractWriter(capacity, true) {}
  ~CaptureWriter() override { flush(); }
  void flush() override {
    bytes.insert(bytes.end(), getBuffer(), getBuffer() + getBufferedCount());
    clearBuffer();
  }
  const std::vector<unsigned char>& all() {
    flush();
    return bytes;
  }
  int32_t intAt(size_t offset) {
    flush();
    uint32_t v = 0;
    for (int k = 3; k >= 0; k--) v = (v << 8) | bytes.at(offset + k);
    return (int32_t)v;
  }
  int64_t longAt(size_t offset) {
    return (int64_t)(((uint64_t)(uint32_t)intAt(offset + 4) << 32) | (uint32_t)intAt(offset));
  }

  std::vector<unsigned char> bytes;
};

#endif
