#ifndef CVP_CLASSFILE_METHODINFO_H
#define CVP_CLASSFILE_METHODINFO_H

// One method of a parsed class with its attributes. Besides reading and
// writing the method_info record it answers what the instrumentation and the
// probe code ask of a method: names, flags, Code attribute, parameter and
// return types, declared exceptions and callback-parameter annotations.
//
// A method read from a file is classified for J2EE instrumentation by its
// name and descriptor alone (J2EEHelper's method table); the two numbers live
// only in the model.

#include "classfile/AttributeInfo.h"
#include "classfile/CallbackParameter.h"
#include "classfile/CodeAttribute.h"

class MethodInfo {
 public:
  static const int ACC_PUBLIC = 0x0001;
  static const int ACC_PRIVATE = 0x0002;
  static const int ACC_STATIC = 0x0008;
  static const int ACC_NATIVE = 0x0100;
  static const int ACC_ABSTRACT = 0x0400;

  // Reads the record; a name or descriptor index that names no Utf8 entry,
  // and any attribute failure, is recorded in the input.
  MethodInfo(DataInput& in, ConstantPool& pool);
  // A new method without attributes and without J2EE classification.
  MethodInfo(int accessFlags, int nameIndex, int descriptorIndex, ConstantPool& pool);
  ~MethodInfo();

  void writeTo(DataOutput& out) const;
  bool equals(int nameIndex, int descriptorIndex) const;

  int getNameIndex() const { return myNameIndex; }
  int getDescriptorIndex() const { return myDescriptorIndex; }
  const KString& getName() const { return ConstantUtf8Info::textAt(*myConstantPool, myNameIndex); }
  const KString& getDescriptor() const { return ConstantUtf8Info::textAt(*myConstantPool, myDescriptorIndex); }
  int getAccessFlags() const { return myAccessFlags; }
  bool isPublic() const { return (myAccessFlags & ACC_PUBLIC) != 0; }
  bool isPrivate() const { return (myAccessFlags & ACC_PRIVATE) != 0; }
  bool isStatic() const { return (myAccessFlags & ACC_STATIC) != 0; }
  bool isNative() const { return (myAccessFlags & ACC_NATIVE) != 0; }
  void makeNotNative() { myAccessFlags &= ~ACC_NATIVE; }
  void setAbstract() { myAccessFlags |= ACC_ABSTRACT; }

  int getJ2EEInstrumentationType() const { return myJ2EEInstrumentationType; }
  int getJ2EEMethodType() const { return myJ2EEMethodType; }

  CodeAttribute* getCodeAttribute() const;
  // Appends a new Code attribute (one return) and returns it; adds the Utf8
  // "Code" to the pool when a class of native or abstract methods has none.
  CodeAttribute* createCodeAttribute();

  bool isVoid() const;
  KString getReturnType() const;
  void getParameterTypes(KVectorSafe<KString>& op_types) const;
  // False when an annotation attribute is malformed (see AnnotationsAttribute).
  bool fillCallbackParameters(KVector<CallbackParameter>* op_callbackParameters, int position) const;
  void fillExceptions(KVectorSafe<KString>* op_exceptions) const;

  const KVector<AttributeInfo*>& getAttributes() const { return myAttributes; }

 private:
  MethodInfo(const MethodInfo&) = delete;
  MethodInfo& operator=(const MethodInfo&) = delete;

  int myAccessFlags;
  int myNameIndex;
  int myDescriptorIndex;
  int myJ2EEInstrumentationType;
  int myJ2EEMethodType;
  KVector<AttributeInfo*> myAttributes;
  ConstantPool* myConstantPool;
};

#endif
