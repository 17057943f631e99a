#ifndef CVP_CLASSFILE_LOCALVARIABLETABLEATTRIBUTE_H
#define CVP_CLASSFILE_LOCALVARIABLETABLEATTRIBUTE_H

// LocalVariableTable and LocalVariableTypeTable of a Code attribute. Both
// have the same rows; the instrumentation moves their live ranges through
// setStartPc and setLength after inserting code. The row count never changes
// once read, so the stored length stays right.

#include "classfile/AttributeInfo.h"

class LocalVariable {
 public:
  // Reads five u2; a name or descriptor index of 0 fails the input.
  explicit LocalVariable(DataInput& in);
  LocalVariable(int startPc, int length, int nameIndex, int descriptorIndex, int index);
  void writeTo(DataOutput& out) const;

  int getStartPc() const { return myStartPc; }
  void setStartPc(int startPc);
  int getLength() const { return myLength; }
  void setLength(int length);
  int getNameIndex() const { return myNameIndex; }
  int getDescriptorIndex() const { return myDescriptorIndex; }
  int getIndex() const { return myIndex; }
  const KString& getName(const ConstantPool& pool) const { return ConstantUtf8Info::textAt(pool, myNameIndex); }

 private:
  int myStartPc;
  int myLength;
  int myNameIndex;
  int myDescriptorIndex;
  int myIndex;
};

// Shared body of both tables: u2 row count, then the rows.
class LocalVariableRows : public AttributeInfo {
 public:
  ~LocalVariableRows() override;
  void writeTo(DataOutput& out) const override;
  const KVector<LocalVariable*>& getLocalVariables() const { return myLocalVariables; }

 protected:
  LocalVariableRows(DataInput& in, int nameIndex, int length);
  explicit LocalVariableRows(int nameIndex);

 private:
  KVector<LocalVariable*> myLocalVariables;
  bool myRowsInArena;
};

class LocalVariableTableAttribute : public LocalVariableRows {
 public:
  static const KString NAME;
  LocalVariableTableAttribute(DataInput& in, int nameIndex, int length) : LocalVariableRows(in, nameIndex, length) {}
  // An empty table: attribute length 2 (the row count).
  explicit LocalVariableTableAttribute(int nameIndex) : LocalVariableRows(nameIndex) {}
};

class LocalVariableTypeTableAttribute : public LocalVariableRows {
 public:
  static const KString NAME;
  LocalVariableTypeTableAttribute(DataInput& in, int nameIndex, int length)
      : LocalVariableRows(in, nameIndex, length) {}
};

#endif
