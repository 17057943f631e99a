#ifndef CVP_CLASSFILE_CLASSFILE_H
#define CVP_CLASSFILE_CLASSFILE_H

// The parsed, editable model of one Java class file. Built from the bytes of
// a class, edited by the instrumentation through find-or-create operations
// on its constant pool and through its method list, and written back with
// writeClass. Lives for one call (a class-load hook call, a probe parse).
//
// Parsing never ends the process: bytes that do not form a class file this
// model can hold (unknown tag, data ending early, lengths that do not add
// up, references to missing or wrong entries, a pool longer than its count)
// make a failed model. The caller asks failed() / getParseError() (or uses
// parse(), which returns nullptr) and leaves the class as the VM gave it.
//
// A class parsed and written without edits comes out byte for byte as it
// went in, except that major version 50 is written as 49 (so the VM uses
// the type-inferring verifier for it) and bytes after the class attributes
// are dropped.
//
// Threads: one model is used by one thread; it takes no locks.

#include "classfile/AttributeInfo.h"
#include "classfile/ConstantPoolInfo.h"
#include "classfile/FieldInfo.h"
#include "classfile/MethodInfo.h"

class ClassFile {
 public:
  static const int ACC_INTERFACE = 0x0200;
  // Every count of the format is a u2.
  static const int MAX_COUNT = 65535;

  // Parses from the reader's position; see failed().
  explicit ClassFile(DataInput& in);
  ~ClassFile();

  // A new model, or nullptr with the reason in op_error (when given).
  static ClassFile* parse(DataInput& in, KString* op_error);

  bool failed() const { return myParseError != nullptr; }
  // The reason of a failed parse ("... at byte N"); empty when none.
  KString getParseError() const;

  // Appends the whole class file. Writes nothing and returns false for a
  // failed model, or when edits took a value past its field in the file
  // (pool slots, a Utf8 text's length, members, attributes, code length,
  // exception rows, stack and local limits): such a class cannot be written.
  bool writeClass(DataOutput& out) const;

  int getMagic() const { return myMagic; }
  int getMajorVersion() const { return myMajorVersion; }
  int getMinorVersion() const { return myMinorVersion; }
  int getAccessFlags() const { return myAccessFlags; }
  int getThisClass() const { return myThisClass; }
  const KString& getSignature() const;
  // nullptr for a class without super class (java/lang/Object, module-info).
  const KString* getSuperClassSignature() const;
  ConstantPool& getConstantPool() { return myConstantPool; }
  const ConstantPool& getConstantPool() const { return myConstantPool; }
  const KVector<MethodInfo*>& getMethods() const { return myMethods; }
  const KVector<FieldInfo*>& getFields() const { return myFields; }
  const KVector<AttributeInfo*>& getAttributes() const { return myAttributes; }
  int getInterfaceCount() const { return myInterfaceCount; }
  int getInterface(int i) const;
  bool canBeJ2EEClass() const { return myCanBeJ2EEClass; }

  int findOrCreateUtf8(const KString& text);
  int findOrCreateConstantClass(int classNameIndex);
  int findOrCreateNameAndType(int nameIndex, int descriptorIndex);
  int findOrCreateMethodRef(int classIndex, int methodNameIndex, int methodDescriptorIndex);
  int findOrCreateFieldRef(const KString& className, const KString& fieldName, const KString& fieldDescriptor);
  int findOrCreateMethod(const KString& name, const KString& descriptor, int accessFlags);
  int findOrCreateLong(int64_t value);
  // Appends a field; with constantIndex > 0 it gets a ConstantValue
  // attribute naming that entry. Callers check that no field of the name
  // and descriptor exists.
  void addField(int accessFlags, const KString& name, const KString& descriptor, int constantIndex);
  MethodInfo* findMethod(const KString& name, const KString& descriptor) const;
  // Drops the pool entries from index size on: entries an edit added and
  // no longer needs (a pass that ended up changing nothing). Only entries
  // added after parsing can be dropped.
  void truncateConstantPool(int size);
  MethodInfo* findFirstMethod(const KString& name, bool* op_hasMore) const;

  // A copy of length bytes of text that lives as long as the model, for
  // names that no pool entry holds (an array type that code builds).
  const char* keepText(const char* text, int length) const;

  // Appends the method patterns of the class's MethodPattern annotation;
  // false when that annotation is malformed.
  bool fillMethodPatterns(KVectorSafe<KString>* op_patterns) const;

 private:
  ClassFile(const ClassFile&) = delete;
  ClassFile& operator=(const ClassFile&) = delete;

  bool fitsFormat() const;
  void parseBody(DataInput& in);
  void writeBody(DataOutput& out) const;
  void readConstantPool(DataInput& in);
  void clear();

  unsigned char* myBytes;  // the model's own copy of its input; bodies borrow from it
  int myInputLength;
  int myMagic;
  int myMajorVersion;
  int myMinorVersion;
  int myAccessFlags;
  int myThisClass;
  int mySuperClass;
  int myInterfaceCount;
  int* myInterfaces;
  bool myCanBeJ2EEClass;
  ConstantPool myConstantPool;
  KVector<FieldInfo*> myFields;
  KVector<MethodInfo*> myMethods;
  KVector<AttributeInfo*> myAttributes;
  KString* myParseError;
  mutable ClassArena myArena;  // also holds keepText's copies
  int myArenaPoolEnd;    // pool entries below this index were read into myArena
  int myArenaMethodEnd;  // so were the methods below this index
  int myArenaFieldEnd;   // and the fields below this one
};

#endif
