/*
 * Implements the staging buffer of the big-endian writer and its bulk write. The staging form owns
 * a new[] block that doubles as needed, while the vector form appends to the caller's KVector.
 */
#include "classfile/DataOutput.h"

#include <cstring>

#include "foundation/KAssert.h"

DataOutput::DataOutput(int initialCapacity) : myTarget(nullptr) {
  KASSERT(initialCapacity > 0);
  myStart = new unsigned char[initialCapacity];
  myCursor = myStart;
  myEnd = myStart + initialCapacity;
}

DataOutput::~DataOutput() {
  delete[] myStart;
}

void DataOutput::grow(int needed) {
  size_t used = (size_t)(myCursor - myStart);
  size_t capacity = (size_t)(myEnd - myStart);
  size_t wanted = used + (size_t)needed;
  // Doubles until used + needed fits: capacity 16, used 14 and needed 5 want 19 and end at 32. The
  // positive capacity asserted by the constructor keeps the loop finite.
  while (capacity < wanted) {
    capacity *= 2;
  }
  unsigned char* bigger = new unsigned char[capacity];
  if (used > 0) {
    memcpy(bigger, myStart, used);
  }
  delete[] myStart;
  myStart = bigger;
  myCursor = bigger + used;
  myEnd = bigger + capacity;
}

void DataOutput::write(const unsigned char* data, int length) {
  if (length <= 0) {
    return;
  }
  if (myTarget == nullptr) {
    if (myEnd - myCursor < length) {
      grow(length);
    }
    memcpy(myCursor, data, (size_t)length);
    myCursor += length;
    return;
  }
  if (myTarget->size() == 0) {
    // One block copy instead of an append per byte; the vector takes an
    // array of exactly this size.
    *myTarget = KVector<unsigned char>(data, length);
    return;
  }
  for (int i = 0; i < length; i++) {
    myTarget->add(data[i]);
  }
}
