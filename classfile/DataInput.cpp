/*
 * Implements the out-of-line parts of the forward-only big-endian reader: construction over a
 * vector or a raw block, recording of failures, and reads of byte runs. Each failure path keeps
 * only the first reason and position, then moves the position to the end, so every later read
 * fails again and returns nothing. describeFailure turns the kept reason into text.
 */
#include "classfile/DataInput.h"

#include <cstring>

DataInput::DataInput(const KVector<unsigned char>& source)
    : myData(source.data()),
      myLength(source.size()),
      myPosition(0),
      myStable(false),
      myArena(nullptr),
      myFailure(nullptr),
      myFailurePosition(0),
      myFailureValue(0),
      myHasFailureValue(false) {}

DataInput::DataInput(const unsigned char* data, int length, bool stable)
    : myData(data),
      myLength(data != nullptr && length > 0 ? length : 0),
      myPosition(0),
      myStable(stable),
      myArena(nullptr),
      myFailure(nullptr),
      myFailurePosition(0),
      myFailureValue(0),
      myHasFailureValue(false) {}

void DataInput::fail(const char* reason, int value) {
  // The value is kept only with the first reason, so a later failure never attaches its number to
  // an earlier reason.
  if (myFailure == nullptr) {
    myFailureValue = value;
    myHasFailureValue = true;
  }
  fail(reason);
}

void DataInput::failAt(const char* reason, int position) {
  if (myFailure == nullptr) {
    myFailure = reason;
    myFailurePosition = position;
  }
  myPosition = myLength;
}

void DataInput::fail(const char* reason) {
  if (myFailure == nullptr) {
    myFailure = reason;
    myFailurePosition = myPosition;
  }
  // Nothing more is read once the input has failed: every later read
  // returns 0 and parsers stop at their next check.
  myPosition = myLength;
}

KString DataInput::describeFailure() const {
  if (myFailure == nullptr) {
    return KString();
  }
  KString text(myFailure);
  if (myHasFailureValue) {
    // E.g. reason "tag", value 21 and failure position 9 give "tag: 21 at byte 9".
    text = text + ": " + KString((long)myFailureValue);
  }
  return text + " at byte " + KString((long)myFailurePosition);
}

const unsigned char* DataInput::readBlock(int length) {
  // The test is a subtraction so that a large length cannot overflow myPosition + length. E.g.
  // with 10 bytes at position 8, a length of 4 fails because 2 < 4.
  if (length < 0 || myLength - myPosition < length) {
    fail("class file ends early");
    return nullptr;
  }
  const unsigned char* p = myData + myPosition;
  myPosition += length;
  return p;
}

void DataInput::readFully(unsigned char* buffer, int length) {
  const unsigned char* p = readBlock(length);
  if (p != nullptr && length > 0) {
    memcpy(buffer, p, (size_t)length);
  } else if (length > 0) {
    // On failure the buffer is zeroed, so callers see zeros, as they do from the scalar reads.
    memset(buffer, 0, (size_t)length);
  }
}

KString DataInput::readString(int length) {
  const unsigned char* p = readBlock(length);
  if (p == nullptr || length == 0) {
    return KString();
  }
  // All length bytes are consumed even when a zero ends the text early: "ab\0c" gives "ab" and
  // moves 4 bytes.
  const void* zero = memchr(p, 0, (size_t)length);
  int textLength = zero != nullptr ? (int)((const unsigned char*)zero - p) : length;
  return KString((const char*)p, 0, textLength);
}
