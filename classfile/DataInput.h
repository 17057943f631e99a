#ifndef CVP_CLASSFILE_DATAINPUT_H
#define CVP_CLASSFILE_DATAINPUT_H

// Big-endian reader of the primitives of the Java class-file format.
//
// The reader only goes forward. Class bytes come from the application, so a
// read past the end is not a broken invariant: the reader records the first
// failure (reason and position), returns 0 from every later read and never
// touches a byte outside its source. Parsers built on it check failed() at
// their boundaries and report the kept reason once.
//
// Threads: a reader belongs to the one thread that parses a class.

#include "classfile/ClassArena.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

class DataInput {
 public:
  explicit DataInput(const KVector<unsigned char>& source);
  // Reader over a raw block (the stored body of an attribute, for example).
  // stable: the block outlives every model object built from it, so bodies
  // may be borrowed instead of copied (see readBlock).
  DataInput(const unsigned char* data, int length, bool stable = false);

  int readUnsignedByte() {
    if (myPosition >= myLength) {
      fail("class file ends early");
      return 0;
    }
    return myData[myPosition++];
  }
  int readUnsignedShort() {
    if (myLength - myPosition < 2) {
      fail("class file ends early");
      myPosition = myLength;
      return 0;
    }
    const unsigned char* p = myData + myPosition;
    myPosition += 2;
    return (p[0] << 8) | p[1];
  }
  int readInt() {
    if (myLength - myPosition < 4) {
      fail("class file ends early");
      myPosition = myLength;
      return 0;
    }
    const unsigned char* p = myData + myPosition;
    myPosition += 4;
    return (int)(((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | (unsigned)p[3]);
  }
  void readFully(unsigned char* buffer, int length);
  // The bytes up to the first zero byte among the next length bytes.
  KString readString(int length);

  // The next length bytes as a pointer into the source, or nullptr (and a
  // failure) when fewer remain. Valid as long as the source is.
  const unsigned char* readBlock(int length);

  // The unread bytes (remaining() of them), without consuming them.
  const unsigned char* peek() const { return myData + myPosition; }
  bool isStable() const { return myStable; }
  // The arena that model objects read from this input are placed in, or
  // nullptr (heap). Only the class file's own stable reader has one.
  ClassArena* getArena() const { return myArena; }
  void setArena(ClassArena* arena) { myArena = arena; }
  int getPosition() const { return myPosition; }
  int remaining() const { return myLength - myPosition; }

  // Records a failure of the input; only the first one is kept. The reader
  // then reads nothing more.
  void fail(const char* reason);
  // The same with a number that the description names ("tag: 21").
  void fail(const char* reason, int value);
  // A failure found by a nested reader, at its position in this input.
  void failAt(const char* reason, int position);
  bool failed() const { return myFailure != nullptr; }
  const char* getFailure() const { return myFailure; }
  int getFailurePosition() const { return myFailurePosition; }
  // "reason at byte N", or the empty string when nothing failed.
  KString describeFailure() const;

 private:
  const unsigned char* myData;
  int myLength;
  int myPosition;
  bool myStable;
  ClassArena* myArena;
  const char* myFailure;
  int myFailurePosition;
  int myFailureValue;
  bool myHasFailureValue;
};

#endif
