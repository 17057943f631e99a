/*
 * Builds a method either from its method_info record or from given indices, owns its attributes,
 * and answers queries by scanning those attributes by name in the shared constant pool. Reading
 * takes the flags, name, descriptor and attributes, then the J2EE classification. Writing emits
 * the same fields and attributes back. Type queries parse the descriptor text that the pool holds.
 */
#include "classfile/MethodInfo.h"

#include "classfile/AnnotationsAttribute.h"
#include "classfile/J2EEHelper.h"
#include "classfile/SimpleAttributes.h"
#include "foundation/KAssert.h"

MethodInfo::MethodInfo(DataInput& in, ConstantPool& pool)
    : myAccessFlags(in.readUnsignedShort()),
      myNameIndex(in.readUnsignedShort()),
      myDescriptorIndex(in.readUnsignedShort()),
      myJ2EEInstrumentationType(0),
      myJ2EEMethodType(0),
      myAttributes(4),
      myConstantPool(&pool) {
  // Looked up before the failure check; the results count only when the three u2 reads succeeded.
  const ConstantUtf8Info* name = ConstantUtf8Info::at(pool, myNameIndex);
  const ConstantUtf8Info* descriptor = ConstantUtf8Info::at(pool, myDescriptorIndex);
  if (in.failed()) {
    return;
  }
  if (name == nullptr || descriptor == nullptr) {
    in.fail("method name or descriptor does not name a Utf8 entry");
    return;
  }
  // On an attribute failure the method keeps 0 for both J2EE numbers.
  if (!AttributeInfoReader::readAll(in, pool, myAttributes)) {
    return;
  }
  // Matched on the raw Utf8 bytes and their lengths.
  const J2EEMethod* known = J2EEHelper::find((const char*)name->getBytes(), name->getByteLength(),
                                             (const char*)descriptor->getBytes(), descriptor->getByteLength());
  if (known != nullptr) {
    myJ2EEInstrumentationType = known->getInstrumentationType();
    myJ2EEMethodType = known->getMethodType();
  }
}

MethodInfo::MethodInfo(int accessFlags, int nameIndex, int descriptorIndex, ConstantPool& pool)
    : myAccessFlags(accessFlags),
      myNameIndex(nameIndex),
      myDescriptorIndex(descriptorIndex),
      myJ2EEInstrumentationType(0),
      myJ2EEMethodType(0),
      myAttributes(4),
      myConstantPool(&pool) {
  KASSERT(accessFlags >= 0);
  KASSERT(nameIndex > 0);
  KASSERT(descriptorIndex > 0);
}

MethodInfo::~MethodInfo() {
  AttributeInfo::destroyAll(myAttributes);
}

void MethodInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedShort(myAccessFlags);
  out.writeUnsignedShort(myNameIndex);
  out.writeUnsignedShort(myDescriptorIndex);
  AttributeInfoReader::writeAll(out, myAttributes);
}

// Compares pool indices, not texts: a name stored under another index does not match.
bool MethodInfo::equals(int nameIndex, int descriptorIndex) const {
  KASSERT(nameIndex > 0);
  KASSERT(descriptorIndex > 0);
  return myNameIndex == nameIndex && myDescriptorIndex == descriptorIndex;
}

CodeAttribute* MethodInfo::getCodeAttribute() const {
  for (int i = 0; i < myAttributes.size(); i++) {
    // The first attribute named Code is returned; null when there is none.
    if (myAttributes.get(i)->hasName(*myConstantPool, CodeAttribute::NAME)) {
      return static_cast<CodeAttribute*>(myAttributes.get(i));
    }
  }
  return nullptr;
}

CodeAttribute* MethodInfo::createCodeAttribute() {
  // findOrCreate reuses the index of an existing Code entry when the pool has one.
  int nameIndex = ConstantUtf8Info::findOrCreate(*myConstantPool, CodeAttribute::NAME);
  CodeAttribute* code = new CodeAttribute(*myConstantPool, nameIndex);
  myAttributes.add(code);
  return code;
}

bool MethodInfo::isVoid() const {
  return getDescriptor().endsWith(")V");
}

KString MethodInfo::getReturnType() const {
  const KString& descriptor = getDescriptor();
  int close = descriptor.lastIndexOf(')');
  // For example "(I)J" gives "J"; a descriptor with no ')' is returned whole.
  return close < 0 ? descriptor : descriptor.substring(close + 1);
}

void MethodInfo::getParameterTypes(KVectorSafe<KString>& op_types) const {
  const KString& descriptor = getDescriptor();
  const char* text = descriptor.c_str();
  int close = descriptor.lastIndexOf(')');
  // A close before index 2 means an empty list, as in "()V", where close is 1.
  if (close < 2) {
    return;
  }
  // Each type runs from i to end: array dimensions, then a base-type
  // letter or an L...; class name. The descriptor comes from the class
  // file, so a class name without its ';' ends at the ')'.
  int i = 1;
  // For "(I[Ljava/lang/String;J)V" the loop adds "I", "[Ljava/lang/String;" and "J".
  while (i < close) {
    int end = i;
    while (end < close && text[end] == '[') {
      end++;
    }
    if (end < close && text[end] == 'L') {
      while (end < close && text[end] != ';') {
        end++;
      }
    }
    // End reached the ')' (a class name without ';', or array dimensions with no element type), so
    // the type is cut to end just before it.
    if (end >= close) {
      end = close - 1;
    }
    op_types.add(KString(text, i, end + 1));
    i = end + 1;
  }
}

bool MethodInfo::fillCallbackParameters(KVector<CallbackParameter>* op_callbackParameters, int position) const {
  KASSERT_TEXT(op_callbackParameters, "op_callbackParameters");
  bool ok = true;
  for (int i = 0; i < myAttributes.size(); i++) {
    if (myAttributes.get(i)->hasName(*myConstantPool, ParameterAnnotationsAttribute::NAME)) {
      // The call comes before && ok so that a failed attribute does not stop later ones from being
      // filled.
      ok = static_cast<ParameterAnnotationsAttribute*>(myAttributes.get(i))
               ->fillCallbackParameters(myConstantPool, op_callbackParameters, position) &&
           ok;
    }
  }
  return ok;
}

void MethodInfo::fillExceptions(KVectorSafe<KString>* op_exceptions) const {
  KASSERT_TEXT(op_exceptions, "op_exceptions");
  // Names from every Exceptions attribute are appended in attribute order.
  for (int i = 0; i < myAttributes.size(); i++) {
    if (myAttributes.get(i)->hasName(*myConstantPool, ExceptionsAttribute::NAME)) {
      static_cast<ExceptionsAttribute*>(myAttributes.get(i))->fillExceptions(myConstantPool, op_exceptions);
    }
  }
}
