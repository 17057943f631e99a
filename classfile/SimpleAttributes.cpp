/*
 * Reads and writes the small fixed-shape attributes: single u2 indices, a u2-counted list of
 * exception indices, InnerClasses rows, and raw bodies for StackMapTable and unrecognised
 * attributes. Each writeTo emits only the body, in the order its constructor read it, so an
 * unchanged attribute round-trips byte for byte.
 */
#include "classfile/SimpleAttributes.h"

#include "foundation/KAssert.h"

// The names by which these attributes are recognised in the constant pool.
const KString ConstantValueAttribute::NAME("ConstantValue");
const KString DeprecatedAttribute::NAME("Deprecated");
const KString SyntheticAttribute::NAME("Synthetic");
const KString ExceptionsAttribute::NAME("Exceptions");
const KString InnerClassesAttribute::NAME("InnerClasses");
const KString SourceFileAttribute::NAME("SourceFile");
const KString StackMapTableAttribute::NAME("StackMapTable");

ConstantValueAttribute::ConstantValueAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), myConstantValueIndex(in.readUnsignedShort()) {}

void ConstantValueAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myConstantValueIndex);
}

ExceptionsAttribute::ExceptionsAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), myExceptionIndices(4) {
  int count = in.readUnsignedShort();
  // A failed read ends the list early; the count written later is the number actually kept.
  for (int i = 0; i < count && !in.failed(); i++) {
    myExceptionIndices.add(in.readUnsignedShort());
  }
}

void ExceptionsAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myExceptionIndices.size());
  for (int i = 0; i < myExceptionIndices.size(); i++) {
    out.writeUnsignedShort(myExceptionIndices.get(i));
  }
}

void ExceptionsAttribute::fillExceptions(const ConstantPool* pool, KVectorSafe<KString>* op_exceptions) const {
  KASSERT(pool);
  KASSERT(op_exceptions);
  for (int i = 0; i < myExceptionIndices.size(); i++) {
    // An index that names no Class entry contributes nothing: the list
    // comes from the class file, and the probe code only needs names.
    const ConstantClassInfo* type = ConstantClassInfo::at(*pool, myExceptionIndices.get(i));
    if (type != nullptr) {
      op_exceptions->add(type->getName(*pool));
    }
  }
}

// Four u2 in the order inner class, outer class, inner name, flags; writeTo keeps that order.
InnerClassesAttribute::Classes::Classes(DataInput& in)
    : myInnerClassInfoIndex(in.readUnsignedShort()),
      myOuterClassInfoIndex(in.readUnsignedShort()),
      myInnerClassNameIndex(in.readUnsignedShort()),
      myInnerClassAccessFlags(in.readUnsignedShort()) {}

void InnerClassesAttribute::Classes::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myInnerClassInfoIndex);
  out.writeUnsignedShort(myOuterClassInfoIndex);
  out.writeUnsignedShort(myInnerClassNameIndex);
  out.writeUnsignedShort(myInnerClassAccessFlags);
}

InnerClassesAttribute::InnerClassesAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), myClasses(4), myRowsInArena(in.getArena() != nullptr) {
  int count = in.readUnsignedShort();
  for (int i = 0; i < count && !in.failed(); i++) {
    myClasses.add(arenaNew<Classes>(in.getArena(), in));
  }
}

InnerClassesAttribute::~InnerClassesAttribute() {
  if (!myRowsInArena) {
    myClasses.deleteContent();
  }
}

void InnerClassesAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myClasses.size());
  for (int i = 0; i < myClasses.size(); i++) {
    myClasses.get(i)->writeTo(out);
  }
}

SourceFileAttribute::SourceFileAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), mySourceFileIndex(in.readUnsignedShort()) {}

void SourceFileAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(mySourceFileIndex);
}

StackMapTableAttribute::StackMapTableAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length) {
  // The body is kept as length raw bytes. writeTo sends getAttributeLength bytes back, so the body
  // and the stored length must stay the same size.
  myBody.read(in, length);
}

StackMapTableAttribute::StackMapTableAttribute(int nameIndex, const unsigned char* body, int length)
    : AttributeInfo(nameIndex, length) {
  // A built table takes length bytes from body, and length also becomes the attribute length.
  myBody.assign(body, length);
}

void StackMapTableAttribute::writeTo(DataOutput& out) const {
  out.write(myBody.get(), getAttributeLength());
}

UnknownAttribute::UnknownAttribute(DataInput& in, int nameIndex, int length) : AttributeInfo(nameIndex, length) {
  // An unrecognised attribute is kept only as its bytes and written back unchanged.
  myBody.read(in, length);
}

void UnknownAttribute::writeTo(DataOutput& out) const {
  out.write(myBody.get(), getAttributeLength());
}
