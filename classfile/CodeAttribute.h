#ifndef CVP_CLASSFILE_CODEATTRIBUTE_H
#define CVP_CLASSFILE_CODEATTRIBUTE_H

// The Code attribute of one method: bytecode, stack and local limits,
// exception table and nested attributes. The bytecode passes edit methods
// through it, and it keeps its own attribute length right after every edit,
// because the method writer writes the stored length unchanged.
//
// A nested StackMapTable is kept byte for byte: class files of version 51
// and later are rejected by the verifier without it. A pass that changes the
// code must rebuild it (StackMapFrames decodes and encodes the frames) and
// install it with setStackMapTable, or remove it.

#include "classfile/AttributeInfo.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/SimpleAttributes.h"

class CodeAttribute : public AttributeInfo {
 public:
  static const KString NAME;

  class ExceptionTableElement {
   public:
    explicit ExceptionTableElement(DataInput& in);
    ExceptionTableElement(int startPc, int endPc, int handlerPc);
    void writeTo(DataOutput& out) const;
    int getStartPc() const { return myStartPc; }
    int getEndPc() const { return myEndPc; }
    int getHandlerPc() const { return myHandlerPc; }
    int getCatchType() const { return myCatchType; }

   private:
    friend class CodeAttribute;
    int myStartPc;
    int myEndPc;  // exclusive
    int myHandlerPc;
    int myCatchType;  // 0 catches everything
  };

  // Reads the body; failures (code length outside 1..65535, a row whose end
  // is not after its start, nested attributes) are recorded in the input.
  CodeAttribute(DataInput& in, ConstantPool& pool, int nameIndex, int length);
  // A new attribute: no limits, the code of one return, nothing else.
  CodeAttribute(ConstantPool& pool, int nameIndex);
  ~CodeAttribute() override;
  void writeTo(DataOutput& out) const override;

  const unsigned char* getCode() const { return myCode.get(); }
  int getCodeLength() const { return myCodeLength; }
  void setCode(const unsigned char* code, int length);

  // max_stack, max_locals, the code length and every count of the
  // attribute are u2 in the file. The limits are not capped: a cap below
  // what the code needs is a method the verifier refuses, so a pass checks
  // that its needs fit (fitsLimit) before it edits, and refuses the method
  // when they do not.
  static const int kMaxLimit = 65535;
  static bool fitsLimit(long long value) { return value >= 0 && value <= kMaxLimit; }

  int getMaxStack() const { return myMaxStack; }
  int getMaxLocals() const { return myMaxLocals; }
  void incMaxStackCount(int n);
  void incMaxLocalsCount(int n);
  void ensureStackCapacity(int n);
  // Reserves two local slots and returns the first.
  int addLocalVariableToTable();
  // Whether every limit, count and offset (exception rows, line numbers,
  // local-variable rows) fits its field in the file.
  bool fitsFormat() const;

  LineNumberTableAttribute* getLineNumberTable() const;
  LocalVariableTableAttribute* getLocalVariableTable() const;
  LocalVariableTypeTableAttribute* getLocalVariableTypeTable() const;
  StackMapTableAttribute* getStackMapTable() const;
  // Replaces the StackMapTable (or adds one) with a copy of body, keeping
  // the attribute length right. Adds the Utf8 "StackMapTable" to the pool
  // when it has none.
  void setStackMapTable(const unsigned char* body, int length);
  // Drops the StackMapTable, if any, and an old "StackMap" attribute.
  void removeStackMapTable();

  // After code of addedCodeLength bytes was put in front of the body.
  void shiftExceptionTableAndLineNumbers(int addedCodeLength);
  // After the body was rebuilt and installed with setCode: indices holds
  // the new offset of every old offset 0 .. oldLength - 1.
  void shiftExceptionTableAndLineNumbers(const int* indices, int oldLength);

  // Appends a catch-all row after the existing ones (so it is tried last).
  void addExceptionHandler(int startPc, int endPc, int handlerPc);
  // Cuts code [start, end) out of every row: a row inside it goes away, a
  // row around it is split in two (kept in place, so the search order holds).
  void removeExceptionRange(int start, int end);

  const KVector<ExceptionTableElement*>& getExceptionTable() const { return myExceptionTable; }
  const KVector<AttributeInfo*>& getAttributes() const { return myAttributes; }

 private:
  AttributeInfo* findAttribute(const KString& name) const;
  int findAttributeIndex(const KString& name) const;

  int myMaxStack;
  int myMaxLocals;
  int myCodeLength;
  RawBody myCode;
  ConstantPool* myConstantPool;
  KVector<AttributeInfo*> myAttributes;
  KVector<ExceptionTableElement*> myExceptionTable;
  int myArenaRows;  // rows below this index were read into the class's arena
};

#endif
