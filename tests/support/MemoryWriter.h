#ifndef CVP_TESTS_SUPPORT_MEMORYWRITER_H
#define CVP_TESTS_SUPPORT_MEMORYWRITER_H

// An AbstractWriter that collects everything in memory, with little-endian
// readers for the tests' expectations. A small buffer makes values straddle
// flushes, as they do in real files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/AbstractWriter.h"

class MemoryWriter : public AbstractWriter {
 public:
  explicit MemoryWriter(int capacity = 7) : AbstractWriter(capacity, true) {}
  ~MemoryWriter() override { flush(); }
  void flush() override {
    bytes.insert(bytes.end(), getBuffer(), getBuffer() + getBufferedCount());
    clearBuffer();
  }

  int32_t intAt(size_t offset) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | bytes.at(offset + i);
    return (int32_t)v;
  }
  int64_t longAt(size_t offset) const {
    return (int64_t)(((uint64_t)(uint32_t)intAt(offset + 4) << 32) | (uint32_t)intAt(offset));
  }
  std::string textAt(size_t offset, size_t length) const {
    return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
  }

  std::vector<unsigned char> bytes;
};

#endif
