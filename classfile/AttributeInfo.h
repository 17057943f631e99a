#ifndef CVP_CLASSFILE_ATTRIBUTEINFO_H
#define CVP_CLASSFILE_ATTRIBUTEINFO_H

// Common base of the attributes of classes, fields, methods and Code
// attributes, and the factory that reads one attribute and picks its class
// by name.
//
// An attribute stores its length as read and writes it back unchanged; an
// owner that changes a body sets the new length at once (setAttributeLength).
//
// The factory checks what the format promises before a body is trusted: the
// name index names a Utf8 entry and the body consumes exactly the attribute
// length. Anything else is a parse failure recorded in the DataInput.

#include "classfile/ConstantPoolInfo.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

class AttributeInfo {
 public:
  AttributeInfo(int nameIndex, int length);
  // The body only; the header comes from write.
  virtual void writeTo(DataOutput& out) const = 0;
  virtual ~AttributeInfo() {}

  int getAttributeNameIndex() const { return myAttributeNameIndex; }
  int getAttributeLength() const { return myAttributeLength; }
  void setAttributeLength(int length);

  // u2 name index, u4 stored length, then the body.
  void write(DataOutput& out) const;

  bool hasName(const ConstantPool& pool, const KString& name) const;

  // Ends an attribute whether it lives in its class's arena or on the heap;
  // owners use these instead of delete.
  static void destroy(AttributeInfo* attribute);
  static void destroyAll(KVector<AttributeInfo*>& attributes);

 private:
  AttributeInfo(const AttributeInfo&) = delete;
  AttributeInfo& operator=(const AttributeInfo&) = delete;

  friend class AttributeInfoReader;
  int myAttributeNameIndex;
  int myAttributeLength;
  bool myInArena;
};

// An attribute body kept as bytes: borrowed from the class file's own copy of
// its input when the reader is stable, otherwise copied.
class RawBody {
 public:
  RawBody() : myBytes(nullptr), myOwned(false) {}
  ~RawBody() { release(); }
  void read(DataInput& in, int length);
  // Takes a copy of length bytes.
  void assign(const unsigned char* bytes, int length);
  const unsigned char* get() const { return myBytes; }

 private:
  RawBody(const RawBody&) = delete;
  RawBody& operator=(const RawBody&) = delete;
  void release();

  const unsigned char* myBytes;
  bool myOwned;
};

class AttributeInfoReader {
 public:
  // Reads one attribute (header and body). Returns a new attribute owned
  // by the caller, or nullptr after recording a failure in the input.
  static AttributeInfo* create(DataInput& in, const ConstantPool& pool);

  // Reads a u2 count and that many attributes into op_attributes; false
  // after a failure (the attributes read so far stay in the vector).
  static bool readAll(DataInput& in, const ConstantPool& pool, KVector<AttributeInfo*>& op_attributes);
  // u2 count, then each attribute's write.
  static void writeAll(DataOutput& out, const KVector<AttributeInfo*>& attributes);
};

#endif
