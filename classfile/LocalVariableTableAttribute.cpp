/*
 * Parses and writes the rows shared by LocalVariableTable and LocalVariableTypeTable.
 * LocalVariableRows reads the u2 count and one LocalVariable per row, and writeTo emits them in
 * the same order behind the current count.
 */
#include "classfile/LocalVariableTableAttribute.h"

#include "foundation/KAssert.h"

const KString LocalVariableTableAttribute::NAME("LocalVariableTable");
const KString LocalVariableTypeTableAttribute::NAME("LocalVariableTypeTable");

LocalVariable::LocalVariable(DataInput& in)
    : myStartPc(in.readUnsignedShort()),
      myLength(in.readUnsignedShort()),
      myNameIndex(in.readUnsignedShort()),
      myDescriptorIndex(in.readUnsignedShort()),
      myIndex(in.readUnsignedShort()) {
  // Checked only after the five reads succeeded, so a truncated row is not given this second
  // reason.
  if (!in.failed() && (myNameIndex == 0 || myDescriptorIndex == 0)) {
    in.fail("local variable without a name or descriptor");
  }
}

LocalVariable::LocalVariable(int startPc, int length, int nameIndex, int descriptorIndex, int index)
    : myStartPc(startPc), myLength(length), myNameIndex(nameIndex), myDescriptorIndex(descriptorIndex), myIndex(index) {
  // Built rows are held to what file rows can hold: pool indices above 0, and no negative pc,
  // length or slot.
  KASSERT(startPc >= 0);
  KASSERT(length >= 0);
  KASSERT(nameIndex > 0);
  KASSERT(descriptorIndex > 0);
  KASSERT(index >= 0);
}

void LocalVariable::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myStartPc);
  out.writeUnsignedShort(myLength);
  out.writeUnsignedShort(myNameIndex);
  out.writeUnsignedShort(myDescriptorIndex);
  out.writeUnsignedShort(myIndex);
}

void LocalVariable::setStartPc(int startPc) {
  KASSERT(startPc >= 0);
  myStartPc = startPc;
}

void LocalVariable::setLength(int length) {
  KASSERT(length >= 0);
  myLength = length;
}

LocalVariableRows::LocalVariableRows(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), myLocalVariables(10), myRowsInArena(in.getArena() != nullptr) {
  int count = in.readUnsignedShort();
  // Reading stops at the first failure, so a truncated table keeps only the rows read so far.
  for (int i = 0; i < count && !in.failed(); i++) {
    myLocalVariables.add(arenaNew<LocalVariable>(in.getArena(), in));
  }
}

LocalVariableRows::LocalVariableRows(int nameIndex)
    : AttributeInfo(nameIndex, 2), myLocalVariables(10), myRowsInArena(false) {}

LocalVariableRows::~LocalVariableRows() {
  if (!myRowsInArena) {
    myLocalVariables.deleteContent();
  }
}

void LocalVariableRows::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myLocalVariables.size());
  for (int i = 0; i < myLocalVariables.size(); i++) {
    myLocalVariables.get(i)->writeTo(out);
  }
}
