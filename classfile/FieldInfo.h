#ifndef CVP_CLASSFILE_FIELDINFO_H
#define CVP_CLASSFILE_FIELDINFO_H

// One field of a parsed class: flags, name, descriptor and attributes, all
// written back as read.

#include "classfile/AttributeInfo.h"

class FieldInfo {
 public:
  // A name or descriptor index that names no Utf8 entry, and any attribute
  // failure, is recorded in the input.
  FieldInfo(DataInput& in, const ConstantPool& pool);
  // A new field; takes the attribute (nullptr for none).
  FieldInfo(int accessFlags, int nameIndex, int descriptorIndex, AttributeInfo* attribute);
  ~FieldInfo();
  void writeTo(DataOutput& out) const;

  int getAccessFlags() const { return myAccessFlags; }
  int getNameIndex() const { return myNameIndex; }
  int getDescriptorIndex() const { return myDescriptorIndex; }
  const KVector<AttributeInfo*>& getAttributes() const { return myAttributes; }

 private:
  FieldInfo(const FieldInfo&) = delete;
  FieldInfo& operator=(const FieldInfo&) = delete;

  int myAccessFlags;
  int myNameIndex;
  int myDescriptorIndex;
  KVector<AttributeInfo*> myAttributes;
};

#endif
