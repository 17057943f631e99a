#ifndef CVP_CLASSFILE_SIMPLEATTRIBUTES_H
#define CVP_CLASSFILE_SIMPLEATTRIBUTES_H

// The attributes that are only carried from the parsed class to the written
// class: ConstantValue, Deprecated, Exceptions, InnerClasses, SourceFile,
// StackMapTable, Synthetic, and the catch-all for every other name (the
// visible annotations, Signature, BootstrapMethods, Module, Record, ...).
// None of them is edited, so the stored lengths stay right; StackMapTable is
// the exception, replaced as a whole through CodeAttribute.

#include "classfile/AttributeInfo.h"

class ConstantValueAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  ConstantValueAttribute(DataInput& in, int nameIndex, int length);
  // A new attribute naming the constant at valueIndex.
  ConstantValueAttribute(int nameIndex, int valueIndex) : AttributeInfo(nameIndex, 2), myConstantValueIndex(valueIndex) {}
  void writeTo(DataOutput& out) const override;
  int getConstantValueIndex() const { return myConstantValueIndex; }

 private:
  int myConstantValueIndex;
};

class DeprecatedAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  DeprecatedAttribute(int nameIndex, int length) : AttributeInfo(nameIndex, length) {}
  void writeTo(DataOutput&) const override {}
};

class SyntheticAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  SyntheticAttribute(int nameIndex, int length) : AttributeInfo(nameIndex, length) {}
  void writeTo(DataOutput&) const override {}
};

class ExceptionsAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  ExceptionsAttribute(DataInput& in, int nameIndex, int length);
  void writeTo(DataOutput& out) const override;
  // Appends the internal names of the listed exception classes.
  void fillExceptions(const ConstantPool* pool, KVectorSafe<KString>* op_exceptions) const;
  const KVector<int>& getExceptionIndices() const { return myExceptionIndices; }

 private:
  KVector<int> myExceptionIndices;
};

class InnerClassesAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  struct Classes {
    explicit Classes(DataInput& in);
    void writeTo(DataOutput& out) const;
    int myInnerClassInfoIndex;
    int myOuterClassInfoIndex;
    int myInnerClassNameIndex;
    int myInnerClassAccessFlags;
  };
  InnerClassesAttribute(DataInput& in, int nameIndex, int length);
  ~InnerClassesAttribute() override;
  void writeTo(DataOutput& out) const override;
  const KVector<Classes*>& getClasses() const { return myClasses; }

 private:
  KVector<Classes*> myClasses;
  bool myRowsInArena;
};

class SourceFileAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  SourceFileAttribute(DataInput& in, int nameIndex, int length);
  void writeTo(DataOutput& out) const override;
  int getSourceFileIndex() const { return mySourceFileIndex; }

 private:
  int mySourceFileIndex;
};

// The verifier's frames of a method, kept byte for byte (StackMapFrames
// decodes and encodes them).
class StackMapTableAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  StackMapTableAttribute(DataInput& in, int nameIndex, int length);
  // A new table holding a copy of body.
  StackMapTableAttribute(int nameIndex, const unsigned char* body, int length);
  void writeTo(DataOutput& out) const override;
  const unsigned char* getBytes() const { return myBody.get(); }

 private:
  RawBody myBody;
};

class UnknownAttribute : public AttributeInfo {
 public:
  UnknownAttribute(DataInput& in, int nameIndex, int length);
  void writeTo(DataOutput& out) const override;
  const unsigned char* getBytes() const { return myBody.get(); }

 private:
  RawBody myBody;
};

#endif
