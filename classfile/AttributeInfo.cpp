/*
 * Implements the shared attribute header, the RawBody byte holder, and the reader that turns one
 * attribute of a class file into an object. AttributeInfoReader::create reads a u2 name index and
 * a u4 length and checks both against the pool and the input. It then picks a concrete class with
 * kindOf and construct, giving it a sub-reader bounded by that length, and fails unless the body
 * used exactly those bytes. readAll calls create once per entry of a u2 count, and writeAll writes
 * the same layout back. The reader marks each attribute with whether it sits in the arena, so
 * destroy knows whether to run only its destructor or to delete it.
 */
#include "classfile/AttributeInfo.h"

#include <cstring>

#include "classfile/AnnotationsAttribute.h"
#include "classfile/CodeAttribute.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/SimpleAttributes.h"
#include "foundation/KAssert.h"

AttributeInfo::AttributeInfo(int nameIndex, int length)
    : myAttributeNameIndex(nameIndex), myAttributeLength(length), myInArena(false) {
  // Index 0 is never a usable pool slot, and the length is a byte count.
  KASSERT(nameIndex > 0);
  KASSERT(length >= 0);
}

void AttributeInfo::destroy(AttributeInfo* attribute) {
  if (attribute != nullptr) {
    // myInArena is set only by AttributeInfoReader::create; attributes made with new elsewhere
    // keep false and are deleted.
    arenaDelete(attribute, attribute->myInArena);
  }
}

void AttributeInfo::destroyAll(KVector<AttributeInfo*>& attributes) {
  for (int i = 0; i < attributes.size(); i++) {
    destroy(attributes.get(i));
  }
  // Cleared after destroying, so the vector keeps no pointers to ended attributes.
  attributes.clear();
}

void AttributeInfo::setAttributeLength(int length) {
  KASSERT(length >= 0);
  myAttributeLength = length;
}

void AttributeInfo::write(DataOutput& out) const {
  out.writeUnsignedShort(myAttributeNameIndex);
  // The stored length is written without measuring the body, so an owner that changed the body
  // must already have called setAttributeLength, or the header will not match the bytes that
  // follow.
  out.writeInt(myAttributeLength);
  writeTo(out);
}

bool AttributeInfo::hasName(const ConstantPool& pool, const KString& name) const {
  const ConstantUtf8Info* entry = ConstantUtf8Info::at(pool, myAttributeNameIndex);
  // ConstantUtf8Info::at gives null when the index does not name a Utf8 entry, and then the answer
  // is false.
  return entry != nullptr && entry->equals(name);
}

void RawBody::release() {
  // Borrowed bytes belong to the class file's copy of its input, so only an owned copy is freed
  // here.
  if (myOwned) {
    delete[] myBytes;
  }
  myBytes = nullptr;
  myOwned = false;
}

void RawBody::read(DataInput& in, int length) {
  // Drops any earlier bytes first, so a second read does not leak an owned copy.
  release();
  const unsigned char* bytes = in.readBlock(length);
  if (bytes == nullptr) {
    // On a failed block read the body stays null and the failure stays recorded in the reader.
    return;
  }
  // A stable reader's bytes stay valid as long as the model that owns them, so they are borrowed.
  // Otherwise they are copied, so the body does not depend on the reader's buffer.
  if (in.isStable()) {
    myBytes = bytes;
  } else {
    assign(bytes, length);
  }
}

void RawBody::assign(const unsigned char* bytes, int length) {
  release();
  // At least one byte is allocated, so a zero-length body still gets a non-null, owned pointer.
  unsigned char* copy = new unsigned char[length > 0 ? length : 1];
  if (length > 0) {
    memcpy(copy, bytes, (size_t)length);
  }
  myBytes = copy;
  myOwned = true;
}

namespace {

enum AttributeKind {
  CODE,
  CONSTANT_VALUE,
  DEPRECATED,
  EXCEPTIONS,
  INNER_CLASSES,
  LINE_NUMBER_TABLE,
  LOCAL_VARIABLE_TABLE,
  SOURCE_FILE,
  SYNTHETIC,
  LOCAL_VARIABLE_TYPE_TABLE,
  STACK_MAP_TABLE,
  ANNOTATIONS,
  PARAMETER_ANNOTATIONS,
  UNKNOWN
};

// The dispatch order of the names; the first equal name wins.
AttributeKind kindOf(const ConstantUtf8Info& name) {
  static const struct {
    const KString* name;
    AttributeKind kind;
  } ourKinds[] = {
      {&CodeAttribute::NAME, CODE},
      {&ConstantValueAttribute::NAME, CONSTANT_VALUE},
      {&DeprecatedAttribute::NAME, DEPRECATED},
      {&ExceptionsAttribute::NAME, EXCEPTIONS},
      {&InnerClassesAttribute::NAME, INNER_CLASSES},
      {&LineNumberTableAttribute::NAME, LINE_NUMBER_TABLE},
      {&LocalVariableTableAttribute::NAME, LOCAL_VARIABLE_TABLE},
      {&SourceFileAttribute::NAME, SOURCE_FILE},
      {&SyntheticAttribute::NAME, SYNTHETIC},
      {&LocalVariableTypeTableAttribute::NAME, LOCAL_VARIABLE_TYPE_TABLE},
      {&StackMapTableAttribute::NAME, STACK_MAP_TABLE},
      {&AnnotationsAttribute::NAME, ANNOTATIONS},
      {&ParameterAnnotationsAttribute::NAME, PARAMETER_ANNOTATIONS},
  };
  // Every attribute of every class passes here: compare lengths first, and
  // measure the names once.
  static int ourLengths[sizeof ourKinds / sizeof ourKinds[0]];
  // A function-local static is initialised once, so the names are measured on the first call only.
  static bool ourMeasured = [] {
    for (size_t i = 0; i < sizeof ourKinds / sizeof ourKinds[0]; i++) {
      ourLengths[i] = ourKinds[i].name->length();
    }
    return true;
  }();
  (void)ourMeasured;
  for (size_t i = 0; i < sizeof ourKinds / sizeof ourKinds[0]; i++) {
    // Lengths are compared before bytes. For example, a 4-byte name is compared byte by byte only
    // with table names that are also 4 bytes long.
    if (ourLengths[i] == name.getByteLength() && name.equals(ourKinds[i].name->c_str(), ourLengths[i])) {
      return ourKinds[i].kind;
    }
  }
  return UNKNOWN;
}

AttributeInfo* construct(AttributeKind kind, DataInput& body, const ConstantPool& pool, int nameIndex, int length) {
  // A null arena makes arenaNew allocate on the heap.
  ClassArena* arena = body.getArena();
  switch (kind) {
    case CODE: return arenaNew<CodeAttribute>(arena, body, const_cast<ConstantPool&>(pool), nameIndex, length);
    case CONSTANT_VALUE: return arenaNew<ConstantValueAttribute>(arena, body, nameIndex, length);
    case DEPRECATED: return arenaNew<DeprecatedAttribute>(arena, nameIndex, length);
    case EXCEPTIONS: return arenaNew<ExceptionsAttribute>(arena, body, nameIndex, length);
    case INNER_CLASSES: return arenaNew<InnerClassesAttribute>(arena, body, nameIndex, length);
    case LINE_NUMBER_TABLE: return arenaNew<LineNumberTableAttribute>(arena, body, nameIndex, length);
    case LOCAL_VARIABLE_TABLE: return arenaNew<LocalVariableTableAttribute>(arena, body, nameIndex, length);
    case SOURCE_FILE: return arenaNew<SourceFileAttribute>(arena, body, nameIndex, length);
    case SYNTHETIC: return arenaNew<SyntheticAttribute>(arena, nameIndex, length);
    case LOCAL_VARIABLE_TYPE_TABLE: return arenaNew<LocalVariableTypeTableAttribute>(arena, body, nameIndex, length);
    case STACK_MAP_TABLE: return arenaNew<StackMapTableAttribute>(arena, body, nameIndex, length);
    case ANNOTATIONS: return arenaNew<AnnotationsAttribute>(arena, body, nameIndex, length);
    case PARAMETER_ANNOTATIONS: return arenaNew<ParameterAnnotationsAttribute>(arena, body, nameIndex, length);
    case UNKNOWN: break;
  }
  // Names with no entry in the table end here, and their body is kept as an UnknownAttribute.
  return arenaNew<UnknownAttribute>(arena, body, nameIndex, length);
}

}  // namespace

AttributeInfo* AttributeInfoReader::create(DataInput& in, const ConstantPool& pool) {
  int nameIndex = in.readUnsignedShort();
  int length = in.readInt();
  if (in.failed()) {
    // A short header has already recorded its failure in the reader.
    return nullptr;
  }
  const ConstantUtf8Info* name = ConstantUtf8Info::at(pool, nameIndex);
  if (name == nullptr) {
    in.fail("attribute name index does not name a Utf8 entry", nameIndex);
    return nullptr;
  }
  // The length is checked before readBlock. A u4 with its top bit set reads as a negative int (for
  // example 0x80000000), so it fails here as well.
  if (length < 0 || length > in.remaining()) {
    in.fail("attribute length exceeds the class file", length);
    return nullptr;
  }
  // The body is read through its own reader bounded by the declared length,
  // so a body that claims more than the length fails there, and one that
  // claims less is caught below: the stream never gets out of step.
  int bodyStart = in.getPosition();
  const unsigned char* bytes = in.readBlock(length);
  // The sub-reader inherits stability, so bodies read through it can still borrow instead of
  // copying.
  DataInput body(bytes, length, in.isStable());
  body.setArena(in.getArena());
  AttributeInfo* attribute = construct(kindOf(*name), body, pool, nameIndex, length);
  // Set after construction, because the constructors cannot know it. It matches the arena that the
  // sub-reader passed to construct.
  attribute->myInArena = in.getArena() != nullptr;
  // For example, with a length of 10 and a body that reads only 8 bytes, 2 remain, and the failure
  // is placed at bodyStart + 10.
  if (body.failed() || body.remaining() != 0) {
    AttributeInfo::destroy(attribute);
    // Report the failure at its place in the whole class file.
    in.failAt(body.failed() ? body.getFailure() : "attribute body is shorter than its length",
              bodyStart + (body.failed() ? body.getFailurePosition() : length));
    return nullptr;
  }
  return attribute;
}

bool AttributeInfoReader::readAll(DataInput& in, const ConstantPool& pool, KVector<AttributeInfo*>& op_attributes) {
  int count = in.readUnsignedShort();
  for (int i = 0; i < count && !in.failed(); i++) {
    AttributeInfo* attribute = create(in, pool);
    if (attribute == nullptr) {
      // Attributes already added stay in op_attributes, and the caller must destroy them.
      return false;
    }
    op_attributes.add(attribute);
  }
  return !in.failed();
}

void AttributeInfoReader::writeAll(DataOutput& out, const KVector<AttributeInfo*>& attributes) {
  // The count is written as a u2. ClassFile::writeClass checks that the count fits before it
  // writes.
  out.writeUnsignedShort(attributes.size());
  for (int i = 0; i < attributes.size(); i++) {
    attributes.get(i)->write(out);
  }
}
