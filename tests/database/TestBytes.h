#ifndef CVP_TESTS_DATABASE_TESTBYTES_H
#define CVP_TESTS_DATABASE_TESTBYTES_H

// Expected byte streams built by explicit shifts (never by copying memory),
// and a writer that captures what the code under test writes. The capture
// buffer is tiny so that values straddle flushes as they do in real files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/MemoryWriter.h"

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

// The shared in-memory writer with a smaller buffer; its readers flush
// first, since these tests read while the writer is still in use.
class CaptureWriter : public MemoryWriter {
 public:
  explicit CaptureWriter(int capacity = 5) : MemoryWriter(capacity) {}
  const std::vector<unsigned char>& all() {
    flush();
    return bytes;
  }
  int32_t intAt(size_t offset) {
    flush();
    return MemoryWriter::intAt(offset);
  }
  int64_t longAt(size_t offset) {
    flush();
    return MemoryWriter::longAt(offset);
  }
};

#endif
