/*
 * Reads, builds, edits and writes back the Code attribute of one method: its bytecode, stack and
 * local limits, exception table and nested attributes. Each edit changes the stored attribute
 * length by exactly the bytes it adds or drops, so what writeTo emits matches the length written
 * ahead of it. Exception rows read from a file may live in the input's arena. myArenaRows marks
 * that prefix, so the destructor and removeExceptionRange free only rows made with new. After the
 * code changes, the two shift methods move exception rows and line numbers to the new offsets, and
 * fitsFormat reports whether every value still fits its u2 field.
 */
#include "classfile/CodeAttribute.h"

#include "foundation/KAssert.h"

const KString CodeAttribute::NAME("Code");

static const unsigned char RETURN_OPCODE = 0xB1;

// Reads start, end, handler and catch type as four u2 values in file order.
CodeAttribute::ExceptionTableElement::ExceptionTableElement(DataInput& in)
    : myStartPc(in.readUnsignedShort()),
      myEndPc(in.readUnsignedShort()),
      myHandlerPc(in.readUnsignedShort()),
      myCatchType(in.readUnsignedShort()) {
  // Checked only when the four reads succeeded, so a short input keeps its own failure rather than
  // getting this one.
  if (!in.failed() && myEndPc <= myStartPc) {
    in.fail("exception table row ends before it starts");
  }
}

// Builds a catch-all row (catch type 0) for rows added by edits. The assertions hold the same
// start-before-end rule the reader enforces.
CodeAttribute::ExceptionTableElement::ExceptionTableElement(int startPc, int endPc, int handlerPc)
    : myStartPc(startPc), myEndPc(endPc), myHandlerPc(handlerPc), myCatchType(0) {
  KASSERT(startPc >= 0);
  KASSERT(endPc > startPc);
  KASSERT(handlerPc >= 0);
}

// Each row is four u2 values, 8 bytes, which is the length addExceptionHandler adds per row.
void CodeAttribute::ExceptionTableElement::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myStartPc);
  out.writeUnsignedShort(myEndPc);
  out.writeUnsignedShort(myHandlerPc);
  out.writeUnsignedShort(myCatchType);
}

// The limits and the code length are read in the initializers, so the body checks below look only
// at those fields and the input state.
CodeAttribute::CodeAttribute(DataInput& in, ConstantPool& pool, int nameIndex, int length)
    : AttributeInfo(nameIndex, length),
      myMaxStack(in.readUnsignedShort()),
      myMaxLocals(in.readUnsignedShort()),
      myCodeLength(in.readInt()),
      myConstantPool(&pool),
      myAttributes(4),
      myExceptionTable(4),
      myArenaRows(0) {
  // A failure in the first reads leaves an empty body with no code, rows or nested attributes.
  if (in.failed()) {
    myCodeLength = 0;
    return;
  }
  // code_length is u4 in the file but must be 1..65535. For example, 0 or 70000 fails the input
  // here and reads nothing further.
  if (myCodeLength <= 0 || myCodeLength >= 65536) {
    in.fail("code length outside 1..65535", myCodeLength);
    myCodeLength = 0;
    return;
  }
  myCode.read(in, myCodeLength);
  // Rows are read until the count runs out or the input fails. Each row goes into the input's
  // arena when it has one.
  int rows = in.readUnsignedShort();
  for (int i = 0; i < rows && !in.failed(); i++) {
    myExceptionTable.add(arenaNew<ExceptionTableElement>(in.getArena(), in));
  }
  // With an arena, every row read so far lives in it and forms the arena prefix. Without one the
  // prefix is empty, and the destructor deletes every row.
  myArenaRows = in.getArena() != nullptr ? myExceptionTable.size() : 0;
  AttributeInfoReader::readAll(in, pool, myAttributes);
}

// Length 13 is a body with one code byte: 2 max_stack + 2 max_locals + 4 code_length + 1 code + 2
// exception count + 2 attribute count.
CodeAttribute::CodeAttribute(ConstantPool& pool, int nameIndex)
    : AttributeInfo(nameIndex, 13),
      myMaxStack(0),
      myMaxLocals(0),
      myCodeLength(1),
      myConstantPool(&pool),
      myAttributes(4),
      myExceptionTable(4),
      myArenaRows(0) {
  myCode.assign(&RETURN_OPCODE, 1);
}

// Rows at myArenaRows and above were made with new, by addExceptionHandler or
// removeExceptionRange, and are deleted here. The arena prefix is left to the arena.
CodeAttribute::~CodeAttribute() {
  AttributeInfo::destroyAll(myAttributes);
  for (int i = myArenaRows; i < myExceptionTable.size(); i++) {
    delete myExceptionTable.get(i);
  }
}

// Writes the body only, without the name index and length header, in the order the reading
// constructor reads it.
void CodeAttribute::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myMaxStack);
  out.writeUnsignedShort(myMaxLocals);
  out.writeInt(myCodeLength);
  out.write(myCode.get(), myCodeLength);
  out.writeUnsignedShort(myExceptionTable.size());
  for (int i = 0; i < myExceptionTable.size(); i++) {
    myExceptionTable.get(i)->writeTo(out);
  }
  AttributeInfoReader::writeAll(out, myAttributes);
}

void CodeAttribute::setCode(const unsigned char* code, int length) {
  KASSERT(code);
  KASSERT(length >= 0);
  // Keeps the stored length in step with the code. Replacing 1 byte of code with 10 adds 9.
  setAttributeLength(getAttributeLength() + length - myCodeLength);
  myCode.assign(code, length);
  myCodeLength = length;
}

// A limit past kMaxLimit cannot be written; the passes check their needs
// with fitsLimit first, and the writer refuses such an attribute.
void CodeAttribute::incMaxStackCount(int n) {
  myMaxStack += n;
}

void CodeAttribute::incMaxLocalsCount(int n) {
  myMaxLocals += n;
}

// Raises max_stack to at least n and never lowers it. With 3, ensureStackCapacity(5) gives 5, and
// a later ensureStackCapacity(2) leaves 5.
void CodeAttribute::ensureStackCapacity(int n) {
  if (myMaxStack < n) {
    myMaxStack = n;
  }
}

// Offsets too: a class may carry rows beyond its code (the VM checks them
// only where it verifies), and moving them past an inserted block can take
// them past 65535.
bool CodeAttribute::fitsFormat() const {
  // A code length of 0 or above 65535 fails before any row or nested attribute is looked at.
  if (myCodeLength <= 0 || myCodeLength > kMaxLimit || !fitsLimit(myMaxStack) || !fitsLimit(myMaxLocals) ||
      myExceptionTable.size() > kMaxLimit || myAttributes.size() > kMaxLimit) {
    return false;
  }
  for (int i = 0; i < myExceptionTable.size(); i++) {
    const ExceptionTableElement* row = myExceptionTable.get(i);
    if (!fitsLimit(row->myStartPc) || !fitsLimit(row->myEndPc) || !fitsLimit(row->myHandlerPc)) {
      return false;
    }
  }
  for (int i = 0; i < myAttributes.size(); i++) {
    const AttributeInfo* attribute = myAttributes.get(i);
    // Only line-number, local-variable and local-variable-type tables are looked into. Other
    // nested attributes are counted but not inspected.
    if (attribute->hasName(*myConstantPool, LineNumberTableAttribute::NAME)) {
      const KVector<LineNumberTableAttribute::LineNumber*>& lines =
          static_cast<const LineNumberTableAttribute*>(attribute)->getLineNumbers();
      for (int k = 0; k < lines.size(); k++) {
        if (!fitsLimit(lines.get(k)->getStartPc())) {
          return false;
        }
      }
    } else if (attribute->hasName(*myConstantPool, LocalVariableTableAttribute::NAME) ||
               attribute->hasName(*myConstantPool, LocalVariableTypeTableAttribute::NAME)) {
      const KVector<LocalVariable*>& rows = static_cast<const LocalVariableRows*>(attribute)->getLocalVariables();
      for (int k = 0; k < rows.size(); k++) {
        if (!fitsLimit(rows.get(k)->getStartPc()) || !fitsLimit(rows.get(k)->getLength())) {
          return false;
        }
      }
    }
  }
  return true;
}

// With max_locals 3, this returns 3 and leaves 5, so slots 3 and 4 are the new ones.
int CodeAttribute::addLocalVariableToTable() {
  incMaxLocalsCount(2);
  return myMaxLocals - 2;
}

// Returns the first nested attribute with the name, or -1 when none has it.
int CodeAttribute::findAttributeIndex(const KString& name) const {
  for (int i = 0; i < myAttributes.size(); i++) {
    if (myAttributes.get(i)->hasName(*myConstantPool, name)) {
      return i;
    }
  }
  return -1;
}

AttributeInfo* CodeAttribute::findAttribute(const KString& name) const {
  int index = findAttributeIndex(name);
  return index >= 0 ? myAttributes.get(index) : nullptr;
}

// The factory creates the class that belongs to an attribute's name, so an
// attribute found by name has that class.
LineNumberTableAttribute* CodeAttribute::getLineNumberTable() const {
  return static_cast<LineNumberTableAttribute*>(findAttribute(LineNumberTableAttribute::NAME));
}

LocalVariableTableAttribute* CodeAttribute::getLocalVariableTable() const {
  return static_cast<LocalVariableTableAttribute*>(findAttribute(LocalVariableTableAttribute::NAME));
}

LocalVariableTypeTableAttribute* CodeAttribute::getLocalVariableTypeTable() const {
  return static_cast<LocalVariableTypeTableAttribute*>(findAttribute(LocalVariableTypeTableAttribute::NAME));
}

StackMapTableAttribute* CodeAttribute::getStackMapTable() const {
  return static_cast<StackMapTableAttribute*>(findAttribute(StackMapTableAttribute::NAME));
}

void CodeAttribute::setStackMapTable(const unsigned char* body, int length) {
  KASSERT(body);
  KASSERT(length >= 0);
  int index = findAttributeIndex(StackMapTableAttribute::NAME);
  // Reusing an existing table's name index avoids adding a second Utf8 entry for the same name.
  int nameIndex = index >= 0 ? myAttributes.get(index)->getAttributeNameIndex()
                             : ConstantUtf8Info::findOrCreate(*myConstantPool, StackMapTableAttribute::NAME);
  StackMapTableAttribute* table = new StackMapTableAttribute(nameIndex, body, length);
  if (index >= 0) {
    AttributeInfo* old = myAttributes.get(index);
    // Replacing a table keeps its 6-byte header, so only the difference in body lengths changes
    // the total.
    setAttributeLength(getAttributeLength() - old->getAttributeLength() + length);
    myAttributes.set(index, table, 120);
    // The old attribute is destroyed only after the new one has taken its place in the list.
    AttributeInfo::destroy(old);
  } else {
    // A new attribute adds its 6-byte header (u2 name index, u4 length) plus the body.
    setAttributeLength(getAttributeLength() + 6 + length);
    myAttributes.add(table);
  }
}

void CodeAttribute::removeStackMapTable() {
  // Old class files may carry the small-device form "StackMap" instead.
  // The VM ignores it, but class-file tools read it, and after an edit its
  // offsets would name the wrong instructions.
  static const KString OLD_FORM("StackMap");
  const KString* names[] = {&StackMapTableAttribute::NAME, &OLD_FORM};
  for (const KString* name : names) {
    int index = findAttributeIndex(*name);
    if (index >= 0) {
      AttributeInfo* old = myAttributes.get(index);
      // Removing an attribute drops its 6-byte header along with its body length.
      setAttributeLength(getAttributeLength() - 6 - old->getAttributeLength());
      myAttributes.removeRange(index, index + 1);
      AttributeInfo::destroy(old);
    }
  }
}

// For example, 5 bytes put in front move a row 0..10 with handler 12 to 5..15 with handler 17.
// Local-variable tables are not moved by this method.
void CodeAttribute::shiftExceptionTableAndLineNumbers(int addedCodeLength) {
  KASSERT(addedCodeLength >= 0);
  for (int i = 0; i < myExceptionTable.size(); i++) {
    ExceptionTableElement* row = myExceptionTable.get(i);
    row->myStartPc += addedCodeLength;
    row->myEndPc += addedCodeLength;
    row->myHandlerPc += addedCodeLength;
  }
  for (int i = 0; i < myAttributes.size(); i++) {
    if (myAttributes.get(i)->hasName(*myConstantPool, LineNumberTableAttribute::NAME)) {
      static_cast<LineNumberTableAttribute*>(myAttributes.get(i))->shiftLineNumbers(addedCodeLength);
    }
  }
}

void CodeAttribute::shiftExceptionTableAndLineNumbers(const int* indices, int oldLength) {
  KASSERT(indices);
  // Offsets outside the old code are not read through the map; the file
  // rows are not checked against the code length when read.
  for (int i = 0; i < myExceptionTable.size(); i++) {
    ExceptionTableElement* row = myExceptionTable.get(i);
    if (row->myStartPc < oldLength) {
      row->myStartPc = indices[row->myStartPc];
    }
    // The end offset is exclusive, so it can equal the old length, which has no entry in indices.
    // That end maps to the new code length.
    if (row->myEndPc == oldLength) {
      row->myEndPc = myCodeLength;
    } else if (row->myEndPc < oldLength) {
      row->myEndPc = indices[row->myEndPc];
    }
    if (row->myHandlerPc < oldLength) {
      row->myHandlerPc = indices[row->myHandlerPc];
    }
  }
  for (int i = 0; i < myAttributes.size(); i++) {
    if (myAttributes.get(i)->hasName(*myConstantPool, LineNumberTableAttribute::NAME)) {
      static_cast<LineNumberTableAttribute*>(myAttributes.get(i))->shiftLineNumbers(indices, oldLength);
    }
  }
}

// The stored length grows by one 8-byte row.
void CodeAttribute::addExceptionHandler(int startPc, int endPc, int handlerPc) {
  myExceptionTable.add(new ExceptionTableElement(startPc, endPc, handlerPc));
  setAttributeLength(getAttributeLength() + 8);
}

void CodeAttribute::removeExceptionRange(int start, int end) {
  bool overlaps = false;
  for (int i = 0; i < myExceptionTable.size() && !overlaps; i++) {
    const ExceptionTableElement* row = myExceptionTable.get(i);
    // start < end makes an empty cut a no-op: removeExceptionRange(4, 4) finds no overlap and
    // returns.
    overlaps = row->myStartPc < end && row->myEndPc > start && start < end;
  }
  if (!overlaps) {
    return;
  }
  // The rows are rebuilt on the heap, so the arena-owned prefix of the
  // table never mixes with rows made here.
  KVector<ExceptionTableElement*> rows(myExceptionTable.size() + 4);
  for (int i = 0; i < myExceptionTable.size(); i++) {
    const ExceptionTableElement* row = myExceptionTable.get(i);
    // Rows wholly outside the cut are copied unchanged.
    if (row->myEndPc <= start || row->myStartPc >= end) {
      rows.add(new ExceptionTableElement(*row));
      continue;
    }
    // A row 0..20 cut by 5..10 becomes 0..5 and 10..20, in its old position, with the same handler
    // and catch type.
    if (row->myStartPc < start) {
      ExceptionTableElement* before = new ExceptionTableElement(*row);
      before->myEndPc = start;
      rows.add(before);
    }
    if (row->myEndPc > end) {
      ExceptionTableElement* after = new ExceptionTableElement(*row);
      after->myStartPc = end;
      rows.add(after);
    }
  }
  // The length follows the change in row count. In the split example one row is added, which is 8
  // bytes.
  setAttributeLength(getAttributeLength() + 8 * (rows.size() - myExceptionTable.size()));
  for (int i = 0; i < myExceptionTable.size(); i++) {
    // Each old row is released according to whether its index lies in the arena prefix.
    arenaDelete(myExceptionTable.get(i), i < myArenaRows);
  }
  myExceptionTable = rows;
  // Every row is now a heap copy, so the arena prefix is empty.
  myArenaRows = 0;
}
