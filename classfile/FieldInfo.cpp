/*
 * Reads one field's three header shorts and its attributes from a DataInput, checks that the name
 * and the descriptor name Utf8 entries, and writes everything back in the same order. The field
 * owns its attributes and destroys them in its destructor.
 */
#include "classfile/FieldInfo.h"

FieldInfo::FieldInfo(DataInput& in, const ConstantPool& pool)
    : myAccessFlags(in.readUnsignedShort()),
      myNameIndex(in.readUnsignedShort()),
      myDescriptorIndex(in.readUnsignedShort()),
      myAttributes(2) {
  // A failed header read returned zeros, so the pool lookups are skipped.
  if (in.failed()) {
    return;
  }
  if (ConstantUtf8Info::at(pool, myNameIndex) == nullptr || ConstantUtf8Info::at(pool, myDescriptorIndex) == nullptr) {
    in.fail("field name or descriptor does not name a Utf8 entry");
    return;
  }
  AttributeInfoReader::readAll(in, pool, myAttributes);
}

FieldInfo::FieldInfo(int accessFlags, int nameIndex, int descriptorIndex, AttributeInfo* attribute)
    : myAccessFlags(accessFlags), myNameIndex(nameIndex), myDescriptorIndex(descriptorIndex), myAttributes(1) {
  if (attribute != nullptr) {
    myAttributes.add(attribute);
  }
}

FieldInfo::~FieldInfo() {
  AttributeInfo::destroyAll(myAttributes);
}

void FieldInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myAccessFlags);
  out.writeUnsignedShort(myNameIndex);
  out.writeUnsignedShort(myDescriptorIndex);
  AttributeInfoReader::writeAll(out, myAttributes);
}
