#ifndef CVP_CLASSFILE_DATAOUTPUT_H
#define CVP_CLASSFILE_DATAOUTPUT_H

// Big-endian writer of the primitives of the Java class-file format. Every
// write appends; nothing written is changed later. Only the low 8, 16 or 32
// bits of a value are written, without range checks.
//
// Two forms: over a caller's KVector (each write appends to it at once), and
// a staging form that owns a plain growable buffer. The class writer stages
// a whole class and appends it to the caller's vector in one step: appending
// byte by byte to a KVector costs more than producing the bytes.
//
// Threads: a writer belongs to the one thread that writes a class.

#include "foundation/KVector.h"

class DataOutput {
 public:
  explicit DataOutput(KVector<unsigned char>& target)
      : myTarget(&target), myStart(nullptr), myCursor(nullptr), myEnd(nullptr) {}
  // Staging form with an initial capacity.
  explicit DataOutput(int initialCapacity);
  ~DataOutput();

  void writeUnsignedByte(int value) {
    if (myTarget != nullptr) {
      myTarget->add((unsigned char)value);
      return;
    }
    if (myCursor == myEnd) {
      grow(1);
    }
    *myCursor++ = (unsigned char)value;
  }
  void writeUnsignedShort(int value) {
    if (myTarget != nullptr || myEnd - myCursor < 2) {
      writeUnsignedByte(value >> 8);
      writeUnsignedByte(value);
      return;
    }
    myCursor[0] = (unsigned char)(value >> 8);
    myCursor[1] = (unsigned char)value;
    myCursor += 2;
  }
  void writeInt(int value) {
    unsigned v = (unsigned)value;
    if (myTarget != nullptr || myEnd - myCursor < 4) {
      writeUnsignedShort((int)(v >> 16));
      writeUnsignedShort((int)v);
      return;
    }
    myCursor[0] = (unsigned char)(v >> 24);
    myCursor[1] = (unsigned char)(v >> 16);
    myCursor[2] = (unsigned char)(v >> 8);
    myCursor[3] = (unsigned char)v;
    myCursor += 4;
  }
  void write(const unsigned char* data, int length);

  // Bytes written so far.
  int size() const { return myTarget != nullptr ? myTarget->size() : (int)(myCursor - myStart); }
  // The staged bytes (staging form only).
  const unsigned char* getStagedBytes() const { return myStart; }

 private:
  DataOutput(const DataOutput&) = delete;
  DataOutput& operator=(const DataOutput&) = delete;
  void grow(int needed);

  KVector<unsigned char>* myTarget;
  unsigned char* myStart;
  unsigned char* myCursor;
  unsigned char* myEnd;
};

#endif
