#ifndef CVP_CLASSFILE_J2EEMETHOD_H
#define CVP_CLASSFILE_J2EEMETHOD_H

// One method of the J2EE method table, or a lookup key: a name and a
// descriptor, the J2EE instrumentation type (1-5) and the J2EE method type
// (1, 2, 4-7). Two J2EEMethod values are equal when names and descriptors
// are equal texts; the numbers take no part.

class MethodInfo;

class J2EEMethod {
 public:
  // A table row: copies both texts.
  J2EEMethod(const char* name, const char* descriptor, int instrumentationType, int methodType);
  // A lookup key for a method read from a class file (numbers 0).
  explicit J2EEMethod(const MethodInfo* method);
  ~J2EEMethod();

  // A key that borrows the texts (not zero-terminated): the class-load
  // path looks up every method without copying its name and descriptor.
  static J2EEMethod borrowed(const char* name, int nameLength, const char* descriptor, int descriptorLength);
  J2EEMethod(J2EEMethod&& other) noexcept;

  const char* getName() const { return myName; }
  const char* getDescriptor() const { return myDescriptor; }
  int getInstrumentationType() const { return myInstrumentationType; }
  int getMethodType() const { return myMethodType; }
  int getHash() const { return myHash; }
  bool equals(const J2EEMethod& other) const;

 private:
  J2EEMethod(const J2EEMethod&) = delete;
  J2EEMethod& operator=(const J2EEMethod&) = delete;
  J2EEMethod(const char* name, int nameLength, const char* descriptor, int descriptorLength, bool owned);

  // h = 31 * h + c over the name's and then the descriptor's signed bytes.
  static int hash(const char* name, int nameLength, const char* descriptor, int descriptorLength);

  const char* myName;
  int myNameLength;
  const char* myDescriptor;
  int myDescriptorLength;
  int myInstrumentationType;
  int myMethodType;
  int myHash;
  bool myOwned;
};

inline int kmap_hashCode(const J2EEMethod* key) {
  return key->getHash();
}
inline bool kmap_equal(const J2EEMethod* a, const J2EEMethod* b) {
  return a->equals(*b);
}

#endif
