/*
 * Reads, writes and checks constant-pool entries. createEntry reads the tag byte, builds the
 * matching entry class from the rest of the input (in an arena when one is given), and discards
 * the entry if the input failed while it was being read. Each writeTo emits the tag, then the
 * fields in the order the constructor read them. The reference checks go through entryAt, so an
 * index out of range, at an empty slot or at the wrong kind of entry becomes a reason string
 * rather than a bad access. Utf8 text is computed from the raw bytes on first use and cached.
 */
#include "classfile/ConstantPoolInfo.h"

#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/ModifiedUTF8.h"

// Index 0, indices at or past the size, and the empty slots after Long and Double all give
// nullptr. For example, a Long at 5 leaves slot 6 empty, so entryAt(pool, 6, tag) is nullptr.
const ConstantPoolInfo* ConstantPoolInfo::entryAt(const ConstantPool& pool, int index, int tag) {
  if (index <= 0 || index >= pool.size()) {
    return nullptr;
  }
  const ConstantPoolInfo* entry = pool.get(index);
  return entry != nullptr && entry->getTag() == tag ? entry : nullptr;
}

// A function-local static is built on first use, so every accessor can return a reference that
// stays valid after the call.
const KString& ConstantPoolInfo::emptyText() {
  static const KString ourEmpty;
  return ourEmpty;
}

// ---- Utf8

ConstantUtf8Info::ConstantUtf8Info(DataInput& in)
    : myBytes(nullptr), myByteLength(0), myOwnsBytes(false), myValue(nullptr) {
  int length = in.readUnsignedShort();
  const unsigned char* bytes = in.readBlock(length);
  // Without a block, the entry stays empty: length 0 and no bytes.
  if (bytes == nullptr) {
    return;
  }
  myByteLength = length;
  if (in.isStable()) {
    // The input is the class file's own copy of the bytes and lives as
    // long as this entry.
    myBytes = bytes;
  } else {
    // At least one byte is allocated, so even a zero-length entry owns an array for delete[].
    unsigned char* copy = new unsigned char[length > 0 ? length : 1];
    memcpy(copy, bytes, (size_t)length);
    myBytes = copy;
    // Only owned copies are freed by the destructor.
    myOwnsBytes = true;
  }
}

ConstantUtf8Info::ConstantUtf8Info(const KString& value)
    : myBytes(nullptr), myByteLength(value.length()), myOwnsBytes(true), myValue(nullptr) {
  // This gives the same one-byte minimum as the reading constructor, so an empty text still owns
  // an array.
  unsigned char* copy = new unsigned char[myByteLength > 0 ? myByteLength : 1];
  memcpy(copy, value.c_str(), (size_t)myByteLength);
  myBytes = copy;
}

ConstantUtf8Info::~ConstantUtf8Info() {
  if (myOwnsBytes) {
    delete[] myBytes;
  }
  delete myValue;
}

void ConstantUtf8Info::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedShort(myByteLength);
  out.write(myBytes, myByteLength);
}

// The first call cuts the bytes at the first zero byte and caches the result. Bytes a, b, 0, c
// give text of length 2 while getByteLength stays 4. myValue is mutable so this const accessor can
// fill the cache.
const KString& ConstantUtf8Info::getValue() const {
  if (myValue == nullptr) {
    const void* zero = myByteLength > 0 ? memchr(myBytes, 0, (size_t)myByteLength) : nullptr;
    int textLength = zero != nullptr ? (int)((const unsigned char*)zero - myBytes) : myByteLength;
    myValue = textLength > 0 ? new KString((const char*)myBytes, 0, textLength) : new KString();
  }
  return *myValue;
}

bool ConstantUtf8Info::equals(const char* text, int length) const {
  // The comparison uses the raw bytes, not the cut text. Length 0 skips memcmp, since an empty
  // entry may hold no byte array.
  return length == myByteLength && (length == 0 || memcmp(text, myBytes, (size_t)length) == 0);
}

bool ConstantUtf8Info::equals(const KString& text) const {
  return equals(text.c_str(), text.length());
}

bool ConstantUtf8Info::isLegalText() const {
  const KString& text = getValue();
  // A text shorter than the byte length means a zero byte was among the bytes, which fails. The
  // rest of the check is left to isModifiedUTF8.
  return text.length() == myByteLength && isModifiedUTF8(text.c_str());
}

int ConstantUtf8Info::findOrCreate(ConstantPool& pool, const KString& text) {
  const char* chars = text.c_str();
  int length = text.length();
  // The scan goes upward from 1 and skips empty slots. Matching uses the raw bytes, so an entry
  // that agrees only up to an inner zero byte is not reused.
  for (int i = 1; i < pool.size(); i++) {
    const ConstantPoolInfo* entry = pool.get(i);
    if (entry != nullptr && entry->getTag() == TAG &&
        static_cast<const ConstantUtf8Info*>(entry)->equals(chars, length)) {
      return i;
    }
  }
  pool.add(new ConstantUtf8Info(text));
  // The new entry is the last slot after add, so its index is size - 1.
  return pool.size() - 1;
}

const KString& ConstantUtf8Info::textAt(const ConstantPool& pool, int index) {
  const ConstantUtf8Info* entry = at(pool, index);
  return entry != nullptr ? entry->getValue() : emptyText();
}

// ---- numbers

void ConstantIntInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeInt(myValue);
}

// The stored bits are written back as the same four bytes, with no conversion through a float.
void ConstantFloatInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeInt(myBits);
}

void ConstantLongInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  // The high word goes first, so a Long body is 8 bytes, big-endian as in the file.
  out.writeInt(myHighWord);
  out.writeInt(myLowWord);
}

void ConstantDoubleInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeInt(myHighWord);
  out.writeInt(myLowWord);
}

// ---- references

static const char* requireEntry(const ConstantPool& pool, int index, int tag, const char* reason) {
  // Turns entryAt's answer into the checkReferences form: nullptr when the index names an entry
  // with the tag, otherwise the reason.
  return ConstantPoolInfo::entryAt(pool, index, tag) != nullptr ? nullptr : reason;
}

// Index 0 is never a pool entry, so a built Class entry must name a positive index.
ConstantClassInfo::ConstantClassInfo(int nameIndex) : myNameIndex(nameIndex) {
  KASSERT(nameIndex > 0);
}

void ConstantClassInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedShort(myNameIndex);
}

const char* ConstantClassInfo::checkReferences(const ConstantPool& pool) const {
  return requireEntry(pool, myNameIndex, ConstantUtf8Info::TAG, "Class entry does not name a Utf8 entry");
}

void ConstantStringInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedShort(myStringIndex);
}

const char* ConstantStringInfo::checkReferences(const ConstantPool& pool) const {
  return requireEntry(pool, myStringIndex, ConstantUtf8Info::TAG, "String entry does not name a Utf8 entry");
}

ConstantNameAndTypeInfo::ConstantNameAndTypeInfo(int nameIndex, int descriptorIndex)
    : myNameIndex(nameIndex), myDescriptorIndex(descriptorIndex) {
  KASSERT(nameIndex > 0);
  KASSERT(descriptorIndex > 0);
}

void ConstantNameAndTypeInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedShort(myNameIndex);
  out.writeUnsignedShort(myDescriptorIndex);
}

const char* ConstantNameAndTypeInfo::checkReferences(const ConstantPool& pool) const {
  const char* reason = "NameAndType entry does not name Utf8 entries";
  const char* result = requireEntry(pool, myNameIndex, ConstantUtf8Info::TAG, reason);
  // The descriptor is checked only when the name passed. Both cases report the same reason.
  return result != nullptr ? result : requireEntry(pool, myDescriptorIndex, ConstantUtf8Info::TAG, reason);
}

ConstantMemberRefInfo::ConstantMemberRefInfo(int classIndex, int nameAndTypeIndex)
    : myClassIndex(classIndex), myNameAndTypeIndex(nameAndTypeIndex) {
  KASSERT(classIndex > 0);
  KASSERT(nameAndTypeIndex > 0);
}

void ConstantMemberRefInfo::writeTo(DataOutput& out) const {
  // getTag supplies 9, 10 or 11 from the subclass; the three reference kinds share one body
  // layout.
  out.writeUnsignedByte(getTag());
  out.writeUnsignedShort(myClassIndex);
  out.writeUnsignedShort(myNameAndTypeIndex);
}

const char* ConstantMemberRefInfo::checkReferences(const ConstantPool& pool) const {
  const char* reason = "member reference does not name a Class and a NameAndType entry";
  const char* result = requireEntry(pool, myClassIndex, ConstantClassInfo::TAG, reason);
  return result != nullptr ? result : requireEntry(pool, myNameAndTypeIndex, ConstantNameAndTypeInfo::TAG, reason);
}

const char* ConstantMemberRefInfo::getClassSignature(const ConstantPool& pool) const {
  const ConstantClassInfo* type = ConstantClassInfo::at(pool, myClassIndex);
  // The pointer is into the Utf8 entry's cached text, or into the shared empty text, so it stays
  // valid as long as the pool entry does.
  return type != nullptr ? type->getName(pool).c_str() : emptyText().c_str();
}

const char* ConstantMemberRefInfo::getMethodName(const ConstantPool& pool) const {
  const ConstantNameAndTypeInfo* nat = ConstantNameAndTypeInfo::at(pool, myNameAndTypeIndex);
  return nat != nullptr ? nat->getName(pool).c_str() : emptyText().c_str();
}

const char* ConstantMemberRefInfo::getMethodSignature(const ConstantPool& pool) const {
  const ConstantNameAndTypeInfo* nat = ConstantNameAndTypeInfo::at(pool, myNameAndTypeIndex);
  return nat != nullptr ? nat->getDescriptor(pool).c_str() : emptyText().c_str();
}

// ---- invokedynamic and modules

void ConstantMethodHandleInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedByte(myReferenceKind);
  out.writeUnsignedShort(myReferenceIndex);
}

const char* ConstantMethodHandleInfo::checkReferences(const ConstantPool& pool) const {
  // Kinds 1-4 name a field, 5-9 a method (REF_getField .. REF_invokeInterface).
  if (myReferenceKind < 1 || myReferenceKind > 9) {
    return "MethodHandle entry has a bad reference kind";
  }
  // An index out of range or at an empty slot gives tag 0, which matches no reference tag, so the
  // check fails.
  int tag = myReferenceIndex > 0 && myReferenceIndex < pool.size() && pool.get(myReferenceIndex) != nullptr
                ? pool.get(myReferenceIndex)->getTag()
                : 0;
  // Kind 1 with a Fieldref index passes. Kind 5 with the same Fieldref index fails, since kinds
  // above 4 need a Methodref or InterfaceMethodref.
  bool ok = myReferenceKind <= 4 ? tag == ConstantFieldRefInfo::TAG
                                 : tag == ConstantMethodRefInfo::TAG || tag == ConstantInterfaceMethodRefInfo::TAG;
  return ok ? nullptr : "MethodHandle entry does not name a member reference";
}

void ConstantMethodTypeInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(TAG);
  out.writeUnsignedShort(myDescriptorIndex);
}

const char* ConstantMethodTypeInfo::checkReferences(const ConstantPool& pool) const {
  return requireEntry(pool, myDescriptorIndex, ConstantUtf8Info::TAG, "MethodType entry does not name a Utf8 entry");
}

void ConstantDynamicInfo::writeTo(DataOutput& out) const {
  out.writeUnsignedByte(getTag());
  out.writeUnsignedShort(myBootstrapMethodIndex);
  out.writeUnsignedShort(myNameAndTypeIndex);
}

const char* ConstantDynamicInfo::checkReferences(const ConstantPool& pool) const {
  // Only the NameAndType index is checked here; the bootstrap index is not a pool index.
  return requireEntry(pool, myNameAndTypeIndex, ConstantNameAndTypeInfo::TAG,
                      "Dynamic entry does not name a NameAndType entry");
}

void ConstantModuleInfo::writeTo(DataOutput& out) const {
  // getTag supplies 19 or 20, so Module and Package share this body.
  out.writeUnsignedByte(getTag());
  out.writeUnsignedShort(myNameIndex);
}

const char* ConstantModuleInfo::checkReferences(const ConstantPool& pool) const {
  return requireEntry(pool, myNameIndex, ConstantUtf8Info::TAG, "Module or Package entry does not name a Utf8 entry");
}

// ---- reader

namespace {

template <typename T>
ConstantPoolInfo* make(DataInput& in, ClassArena* arena) {
  // Builds entry type T from the input, in the arena when one is given.
  return arenaNew<T>(arena, in);
}

ConstantPoolInfo* createEntry(DataInput& in, ClassArena* arena) {
  int tag = in.readUnsignedByte();
  // A failed tag read returns before any entry is made.
  if (in.failed()) {
    return nullptr;
  }
  ConstantPoolInfo* entry = nullptr;
  switch (tag) {
    case ConstantUtf8Info::TAG: entry = make<ConstantUtf8Info>(in, arena); break;
    case ConstantIntInfo::TAG: entry = make<ConstantIntInfo>(in, arena); break;
    case ConstantFloatInfo::TAG: entry = make<ConstantFloatInfo>(in, arena); break;
    case ConstantLongInfo::TAG: entry = make<ConstantLongInfo>(in, arena); break;
    case ConstantDoubleInfo::TAG: entry = make<ConstantDoubleInfo>(in, arena); break;
    case ConstantClassInfo::TAG: entry = make<ConstantClassInfo>(in, arena); break;
    case ConstantStringInfo::TAG: entry = make<ConstantStringInfo>(in, arena); break;
    case ConstantFieldRefInfo::TAG: entry = make<ConstantFieldRefInfo>(in, arena); break;
    case ConstantMethodRefInfo::TAG: entry = make<ConstantMethodRefInfo>(in, arena); break;
    case ConstantInterfaceMethodRefInfo::TAG: entry = make<ConstantInterfaceMethodRefInfo>(in, arena); break;
    case ConstantNameAndTypeInfo::TAG: entry = make<ConstantNameAndTypeInfo>(in, arena); break;
    case ConstantMethodHandleInfo::TAG: entry = make<ConstantMethodHandleInfo>(in, arena); break;
    case ConstantMethodTypeInfo::TAG: entry = make<ConstantMethodTypeInfo>(in, arena); break;
    case ConstantDynamicInfo::TAG: entry = make<ConstantDynamicInfo>(in, arena); break;
    case ConstantInvokeDynamicInfo::TAG: entry = make<ConstantInvokeDynamicInfo>(in, arena); break;
    case ConstantModuleInfo::TAG: entry = make<ConstantModuleInfo>(in, arena); break;
    case ConstantPackageInfo::TAG: entry = make<ConstantPackageInfo>(in, arena); break;
    // An unknown tag fails the input with the tag value and makes no entry.
    default: in.fail("Unknown Constant Pool Info tag", tag); return nullptr;
  }
  // A constructor that ran out of input still produced an object. It is released here, through the
  // arena or the heap according to where it was made, so the caller sees only nullptr.
  if (in.failed()) {
    arenaDelete(entry, arena != nullptr);
    return nullptr;
  }
  return entry;
}

}  // namespace

ConstantPoolInfo* ConstantPoolInfoReader::create(DataInput& in) {
  return createEntry(in, nullptr);
}

// Both overloads share createEntry and differ only in the arena pointer they pass.
ConstantPoolInfo* ConstantPoolInfoReader::create(DataInput& in, ClassArena& arena) {
  return createEntry(in, &arena);
}
