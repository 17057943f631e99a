#ifndef CVP_CLASSFILE_LINENUMBERTABLEATTRIBUTE_H
#define CVP_CLASSFILE_LINENUMBERTABLEATTRIBUTE_H

// LineNumberTable of a Code attribute: rows of (start pc, line number). The
// Code attribute moves the start pcs after code is inserted; the row count
// never changes, so the stored length stays right.

#include "classfile/AttributeInfo.h"

class LineNumberTableAttribute : public AttributeInfo {
 public:
  static const KString NAME;

  class LineNumber {
   public:
    explicit LineNumber(DataInput& in) : myStartPc(in.readUnsignedShort()), myLineNumber(in.readUnsignedShort()) {}
    void writeTo(DataOutput& out) const {
      out.writeUnsignedShort(myStartPc);
      out.writeUnsignedShort(myLineNumber);
    }
    int getStartPc() const { return myStartPc; }
    int getLineNumber() const { return myLineNumber; }

   private:
    friend class LineNumberTableAttribute;
    int myStartPc;
    int myLineNumber;
  };

  LineNumberTableAttribute(DataInput& in, int nameIndex, int length);
  ~LineNumberTableAttribute() override;
  void writeTo(DataOutput& out) const override;

  // Every start pc becomes indices[start pc]; indexCount is the number of
  // entries of the map (the old code length). A start pc outside the map
  // is left where it is: it was not a code offset to begin with.
  void shiftLineNumbers(const int* indices, int indexCount);
  void shiftLineNumbers(int lengthAddedAtStart);

  const KVector<LineNumber*>& getLineNumbers() const { return myLineNumbers; }

 private:
  KVector<LineNumber*> myLineNumbers;
  bool myRowsInArena;
};

#endif
