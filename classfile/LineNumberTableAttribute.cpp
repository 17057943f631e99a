/*
 * Reads, writes and moves the rows of a LineNumberTable. Rows are parsed in input order and kept
 * as pointers, and writeTo emits them in that same order behind a fresh u2 count.
 */
#include "classfile/LineNumberTableAttribute.h"

#include "foundation/KAssert.h"

const KString LineNumberTableAttribute::NAME("LineNumberTable");

LineNumberTableAttribute::LineNumberTableAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length), myLineNumbers(10), myRowsInArena(in.getArena() != nullptr) {
  int count = in.readUnsignedShort();
  // A failed read ends the loop, so fewer rows than the count may be kept.
  for (int i = 0; i < count && !in.failed(); i++) {
    myLineNumbers.add(arenaNew<LineNumber>(in.getArena(), in));
  }
}

LineNumberTableAttribute::~LineNumberTableAttribute() {
  // Rows made in the input's arena belong to it; only rows made without one are deleted here.
  if (!myRowsInArena) {
    myLineNumbers.deleteContent();
  }
}

void LineNumberTableAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myLineNumbers.size());
  for (int i = 0; i < myLineNumbers.size(); i++) {
    myLineNumbers.get(i)->writeTo(out);
  }
}

void LineNumberTableAttribute::shiftLineNumbers(const int* indices, int indexCount) {
  KASSERT(indices);
  for (int i = 0; i < myLineNumbers.size(); i++) {
    LineNumber* row = myLineNumbers.get(i);
    if (row->myStartPc < indexCount) {
      row->myStartPc = indices[row->myStartPc];
    }
  }
}

void LineNumberTableAttribute::shiftLineNumbers(int lengthAddedAtStart) {
  KASSERT(lengthAddedAtStart >= 0);
  for (int i = 0; i < myLineNumbers.size(); i++) {
    // For example, 3 bytes inserted before the code move a row at pc 0 to 3 and one at pc 10 to
    // 13.
    myLineNumbers.get(i)->myStartPc += lengthAddedAtStart;
  }
}
