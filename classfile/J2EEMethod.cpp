/*
 * Builds J2EEMethod values that either own copies of their texts (table rows and keys from
 * MethodInfo) or borrow them (lookup keys), with a hash over name then descriptor fixed at
 * construction. Every public constructor delegates to one private constructor that copies only
 * when owned is set. The destructor frees only owned texts, and the move constructor passes
 * ownership on so exactly one value frees them.
 */
#include "classfile/J2EEMethod.h"

#include <cstring>

#include "classfile/MethodInfo.h"
#include "foundation/KAssert.h"

// Adds the terminating zero so owned texts can be read as C strings through getName. Borrowed
// texts get no terminator.
static char* copyText(const char* text, int length) {
  char* copy = new char[length + 1];
  memcpy(copy, text, (size_t)length);
  copy[length] = 0;
  return copy;
}

// myHash is computed from the parameters rather than the copies, so owned and borrowed values of
// the same texts hash alike.
J2EEMethod::J2EEMethod(const char* name, int nameLength, const char* descriptor, int descriptorLength, bool owned)
    : myName(owned ? copyText(name, nameLength) : name),
      myNameLength(nameLength),
      myDescriptor(owned ? copyText(descriptor, descriptorLength) : descriptor),
      myDescriptorLength(descriptorLength),
      myInstrumentationType(0),
      myMethodType(0),
      myHash(hash(name, nameLength, descriptor, descriptorLength)),
      myOwned(owned) {}

J2EEMethod::J2EEMethod(const char* name, const char* descriptor, int instrumentationType, int methodType)
    : J2EEMethod(name, (int)strlen(name), descriptor, (int)strlen(descriptor), true) {
  myInstrumentationType = instrumentationType;
  myMethodType = methodType;
}

J2EEMethod::J2EEMethod(const MethodInfo* method)
    : J2EEMethod(method->getName().c_str(), method->getName().length(), method->getDescriptor().c_str(),
                 method->getDescriptor().length(), true) {}

J2EEMethod J2EEMethod::borrowed(const char* name, int nameLength, const char* descriptor, int descriptorLength) {
  return J2EEMethod(name, nameLength, descriptor, descriptorLength, false);
}

J2EEMethod::J2EEMethod(J2EEMethod&& other) noexcept
    : myName(other.myName),
      myNameLength(other.myNameLength),
      myDescriptor(other.myDescriptor),
      myDescriptorLength(other.myDescriptorLength),
      myInstrumentationType(other.myInstrumentationType),
      myMethodType(other.myMethodType),
      myHash(other.myHash),
      myOwned(other.myOwned) {
  // Without this, the moved-from value would free texts the new value still points at.
  other.myOwned = false;
}

J2EEMethod::~J2EEMethod() {
  if (myOwned) {
    delete[] myName;
    delete[] myDescriptor;
  }
}

// Example: name "a" and descriptor "()V" give 97, then 31*97+40 = 3047, 31*3047+41 = 94498, and
// 31*94498+86 = 2929524. Bytes above 0x7F enter as negative values, and overflow wraps in unsigned
// arithmetic.
int J2EEMethod::hash(const char* name, int nameLength, const char* descriptor, int descriptorLength) {
  unsigned h = 0;
  for (int i = 0; i < nameLength; i++) {
    h = 31u * h + (unsigned)(int)(signed char)name[i];
  }
  for (int i = 0; i < descriptorLength; i++) {
    h = 31u * h + (unsigned)(int)(signed char)descriptor[i];
  }
  return (int)h;
}

// Lengths are compared first, so memcmp never reads past the shorter text. Numbers and ownership
// are ignored, which lets a borrowed key find a table row.
bool J2EEMethod::equals(const J2EEMethod& other) const {
  return myNameLength == other.myNameLength && myDescriptorLength == other.myDescriptorLength &&
         memcmp(myName, other.myName, (size_t)myNameLength) == 0 &&
         memcmp(myDescriptor, other.myDescriptor, (size_t)myDescriptorLength) == 0;
}
