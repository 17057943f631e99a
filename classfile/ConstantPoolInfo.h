#ifndef CVP_CLASSFILE_CONSTANTPOOLINFO_H
#define CVP_CLASSFILE_CONSTANTPOOLINFO_H

// Constant-pool entries of a class file, one class per tag.
//
// The pool of a ClassFile is a KVector of entry pointers whose index is the
// constant-pool index; slot 0 and the slot after each Long and Double hold
// nullptr. The ClassFile owns every entry. Entries never change once built.
//
// Every tag of today's class-file format is read and written back byte for
// byte, including those added for invokedynamic, condy and modules (15-20).
// Float, Long and Double keep their bit patterns; Utf8 entries keep their raw
// bytes (a zero byte inside does not shorten what is written back).
//
// Bad input (an unknown tag, a reference to an empty slot or an entry of the
// wrong kind) is a parse failure recorded in the DataInput, never the end of
// the process: the class comes from the application.

#include <cstdint>

#include "classfile/ClassArena.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

class ConstantPoolInfo;
typedef KVector<ConstantPoolInfo*> ConstantPool;

class ConstantPoolInfo {
 public:
  virtual ~ConstantPoolInfo() {}
  virtual int getTag() const = 0;
  // The tag byte and the body.
  virtual void writeTo(DataOutput& out) const = 0;
  // nullptr when every index of the entry names an entry of the kind the
  // format requires; otherwise the reason, for the parse failure.
  virtual const char* checkReferences(const ConstantPool& pool) const = 0;

  // The entry at index when it exists and has the tag, else nullptr.
  static const ConstantPoolInfo* entryAt(const ConstantPool& pool, int index, int tag);
  // Shared by every resolving accessor: the text for an index that does
  // not name a Utf8 entry (only a model edited against its rules has one).
  static const KString& emptyText();
};

class ConstantUtf8Info : public ConstantPoolInfo {
 public:
  static const int TAG = 1;
  explicit ConstantUtf8Info(DataInput& in);
  explicit ConstantUtf8Info(const KString& value);
  ~ConstantUtf8Info() override;
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool&) const override { return nullptr; }

  // The text: the raw bytes up to the first zero byte among them.
  // Modified UTF-8 is not decoded.
  const KString& getValue() const;
  const unsigned char* getBytes() const { return myBytes; }
  int getByteLength() const { return myByteLength; }
  bool equals(const KString& text) const;
  bool equals(const char* text, int length) const;
  // Whether the VM accepts the bytes: modified UTF-8 without a zero byte
  // (U+0000 is C0 80 there), no four-byte forms, nothing overlong.
  bool isLegalText() const;

  // The Utf8 entry at index, or nullptr.
  static const ConstantUtf8Info* at(const ConstantPool& pool, int index) {
    return static_cast<const ConstantUtf8Info*>(entryAt(pool, index, TAG));
  }
  // The lowest index of a Utf8 entry with exactly these bytes; a new entry
  // appended to the pool when none has them.
  static int findOrCreate(ConstantPool& pool, const KString& text);
  // Its text, or the empty text when index names no Utf8 entry.
  static const KString& textAt(const ConstantPool& pool, int index);

 private:
  ConstantUtf8Info(const ConstantUtf8Info&) = delete;
  ConstantUtf8Info& operator=(const ConstantUtf8Info&) = delete;

  const unsigned char* myBytes;
  int myByteLength;
  bool myOwnsBytes;
  mutable KString* myValue;
};

class ConstantIntInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 3;
  explicit ConstantIntInfo(DataInput& in) : myValue(in.readInt()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool&) const override { return nullptr; }
  int getValue() const { return myValue; }

 private:
  int myValue;
};

class ConstantFloatInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 4;
  explicit ConstantFloatInfo(DataInput& in) : myBits(in.readInt()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool&) const override { return nullptr; }
  int getBits() const { return myBits; }

 private:
  int myBits;
};

// Long and Double take two pool indices; the second slot stays empty.
class ConstantLongInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 5;
  explicit ConstantLongInfo(DataInput& in) : myHighWord(in.readInt()), myLowWord(in.readInt()) {}
  explicit ConstantLongInfo(int64_t value)
      : myHighWord(static_cast<int>(static_cast<uint64_t>(value) >> 32)),
        myLowWord(static_cast<int>(static_cast<uint64_t>(value) & 0xffffffffu)) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool&) const override { return nullptr; }
  int getHighWord() const { return myHighWord; }
  int getLowWord() const { return myLowWord; }

 private:
  int myHighWord;
  int myLowWord;
};

class ConstantDoubleInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 6;
  explicit ConstantDoubleInfo(DataInput& in) : myHighWord(in.readInt()), myLowWord(in.readInt()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool&) const override { return nullptr; }
  int getHighWord() const { return myHighWord; }
  int getLowWord() const { return myLowWord; }

 private:
  int myHighWord;
  int myLowWord;
};

class ConstantClassInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 7;
  explicit ConstantClassInfo(DataInput& in) : myNameIndex(in.readUnsignedShort()) {}
  explicit ConstantClassInfo(int nameIndex);
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  bool equals(int nameIndex) const { return myNameIndex == nameIndex; }
  int getNameIndex() const { return myNameIndex; }
  const KString& getName(const ConstantPool& pool) const { return ConstantUtf8Info::textAt(pool, myNameIndex); }

  static const ConstantClassInfo* at(const ConstantPool& pool, int index) {
    return static_cast<const ConstantClassInfo*>(entryAt(pool, index, TAG));
  }

 private:
  int myNameIndex;
};

class ConstantStringInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 8;
  explicit ConstantStringInfo(DataInput& in) : myStringIndex(in.readUnsignedShort()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  int getStringIndex() const { return myStringIndex; }

 private:
  int myStringIndex;
};

class ConstantNameAndTypeInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 12;
  explicit ConstantNameAndTypeInfo(DataInput& in)
      : myNameIndex(in.readUnsignedShort()), myDescriptorIndex(in.readUnsignedShort()) {}
  ConstantNameAndTypeInfo(int nameIndex, int descriptorIndex);
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  bool equals(int nameIndex, int descriptorIndex) const {
    return myNameIndex == nameIndex && myDescriptorIndex == descriptorIndex;
  }
  int getNameIndex() const { return myNameIndex; }
  int getDescriptorIndex() const { return myDescriptorIndex; }
  const KString& getName(const ConstantPool& pool) const { return ConstantUtf8Info::textAt(pool, myNameIndex); }
  const KString& getDescriptor(const ConstantPool& pool) const {
    return ConstantUtf8Info::textAt(pool, myDescriptorIndex);
  }

  static const ConstantNameAndTypeInfo* at(const ConstantPool& pool, int index) {
    return static_cast<const ConstantNameAndTypeInfo*>(entryAt(pool, index, TAG));
  }

 private:
  int myNameIndex;
  int myDescriptorIndex;
};

// Common form of Fieldref, Methodref and InterfaceMethodref: a Class entry
// and a NameAndType entry.
class ConstantMemberRefInfo : public ConstantPoolInfo {
 public:
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  bool equals(int classIndex, int nameAndTypeIndex) const {
    return myClassIndex == classIndex && myNameAndTypeIndex == nameAndTypeIndex;
  }
  int getClassIndex() const { return myClassIndex; }
  int getNameAndTypeIndex() const { return myNameAndTypeIndex; }
  // Internal class name (slashes), member name and descriptor, owned by the
  // pool; the empty text for references an edit left unresolvable.
  const char* getClassSignature(const ConstantPool& pool) const;
  const char* getMethodName(const ConstantPool& pool) const;
  const char* getMethodSignature(const ConstantPool& pool) const;

 protected:
  explicit ConstantMemberRefInfo(DataInput& in)
      : myClassIndex(in.readUnsignedShort()), myNameAndTypeIndex(in.readUnsignedShort()) {}
  ConstantMemberRefInfo(int classIndex, int nameAndTypeIndex);

  int myClassIndex;
  int myNameAndTypeIndex;
};

class ConstantFieldRefInfo : public ConstantMemberRefInfo {
 public:
  static const int TAG = 9;
  explicit ConstantFieldRefInfo(DataInput& in) : ConstantMemberRefInfo(in) {}
  ConstantFieldRefInfo(int classIndex, int nameAndTypeIndex) : ConstantMemberRefInfo(classIndex, nameAndTypeIndex) {}
  int getTag() const override { return TAG; }
};

class ConstantMethodRefInfo : public ConstantMemberRefInfo {
 public:
  static const int TAG = 10;
  explicit ConstantMethodRefInfo(DataInput& in) : ConstantMemberRefInfo(in) {}
  ConstantMethodRefInfo(int classIndex, int nameAndTypeIndex) : ConstantMemberRefInfo(classIndex, nameAndTypeIndex) {}
  int getTag() const override { return TAG; }
};

class ConstantInterfaceMethodRefInfo : public ConstantMemberRefInfo {
 public:
  static const int TAG = 11;
  explicit ConstantInterfaceMethodRefInfo(DataInput& in) : ConstantMemberRefInfo(in) {}
  int getTag() const override { return TAG; }
};

class ConstantMethodHandleInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 15;
  explicit ConstantMethodHandleInfo(DataInput& in)
      : myReferenceKind(in.readUnsignedByte()), myReferenceIndex(in.readUnsignedShort()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  int getReferenceKind() const { return myReferenceKind; }
  int getReferenceIndex() const { return myReferenceIndex; }

 private:
  int myReferenceKind;
  int myReferenceIndex;
};

class ConstantMethodTypeInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 16;
  explicit ConstantMethodTypeInfo(DataInput& in) : myDescriptorIndex(in.readUnsignedShort()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  int getDescriptorIndex() const { return myDescriptorIndex; }

 private:
  int myDescriptorIndex;
};

// Dynamic (17) and InvokeDynamic (18): an index into the class's
// BootstrapMethods attribute (carried raw) and a NameAndType entry.
class ConstantDynamicInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 17;
  explicit ConstantDynamicInfo(DataInput& in)
      : myBootstrapMethodIndex(in.readUnsignedShort()), myNameAndTypeIndex(in.readUnsignedShort()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  int getBootstrapMethodIndex() const { return myBootstrapMethodIndex; }
  int getNameAndTypeIndex() const { return myNameAndTypeIndex; }

 private:
  int myBootstrapMethodIndex;
  int myNameAndTypeIndex;
};

class ConstantInvokeDynamicInfo : public ConstantDynamicInfo {
 public:
  static const int TAG = 18;
  explicit ConstantInvokeDynamicInfo(DataInput& in) : ConstantDynamicInfo(in) {}
  int getTag() const override { return TAG; }
};

// Module (19) and Package (20): the name of a module or package (Utf8).
class ConstantModuleInfo : public ConstantPoolInfo {
 public:
  static const int TAG = 19;
  explicit ConstantModuleInfo(DataInput& in) : myNameIndex(in.readUnsignedShort()) {}
  int getTag() const override { return TAG; }
  void writeTo(DataOutput& out) const override;
  const char* checkReferences(const ConstantPool& pool) const override;
  int getNameIndex() const { return myNameIndex; }

 private:
  int myNameIndex;
};

class ConstantPackageInfo : public ConstantModuleInfo {
 public:
  static const int TAG = 20;
  explicit ConstantPackageInfo(DataInput& in) : ConstantModuleInfo(in) {}
  int getTag() const override { return TAG; }
};

class ConstantPoolInfoReader {
 public:
  // Reads the tag and body of one entry. Returns a new entry owned by the
  // caller, or nullptr after recording a failure in the input (unknown
  // tag, data ending early).
  static ConstantPoolInfo* create(DataInput& in);
  // The same with the entry placed in the arena: the caller runs its
  // destructor and never deletes it.
  static ConstantPoolInfo* create(DataInput& in, ClassArena& arena);
};

#endif
