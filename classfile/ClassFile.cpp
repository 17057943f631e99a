/*
 * Builds the model of one class from a private copy of its input, reading it in file order into
 * objects placed in a per-class arena, and keeps the first failure as a parse error, after which
 * the model is emptied. Edits append heap-allocated pool entries, fields and methods after the
 * parsed ones. The three arena end indices mark where the arena objects stop, so clear() can
 * choose between running a destructor only and delete. writeClass refuses failed or oversized
 * models and serialises in the same order as the parse. The find-or-create helpers scan for an
 * equal entry and append a new one when none exists.
 */
#include "classfile/ClassFile.h"

#include <cstring>

#include "classfile/AnnotationsAttribute.h"
#include "classfile/SimpleAttributes.h"
#include "foundation/KAssert.h"

ClassFile::ClassFile(DataInput& in)
    : myBytes(nullptr),
      myInputLength(0),
      myMagic(0),
      myMajorVersion(0),
      myMinorVersion(0),
      myAccessFlags(0),
      myThisClass(0),
      mySuperClass(0),
      myInterfaceCount(0),
      myInterfaces(nullptr),
      myCanBeJ2EEClass(false),
      myConstantPool(256),
      myFields(16),
      myMethods(32),
      myAttributes(8),
      myParseError(nullptr),
      myArena(in.remaining() * 2),
      myArenaPoolEnd(0),
      myArenaMethodEnd(0),
      myArenaFieldEnd(0) {
  // One copy of the input that the model owns: Utf8 texts and raw bodies
  // borrow from it instead of taking a copy each.
  int length = in.remaining();
  myInputLength = length;
  // At least one byte is allocated, so myBytes is non-null even for empty input.
  myBytes = new unsigned char[length > 0 ? length : 1];
  if (length > 0) {
    memcpy(myBytes, in.peek(), (size_t)length);
  }
  // The reader is marked stable, so Utf8 entries and raw bodies borrow from myBytes, which is
  // freed only by the destructor.
  DataInput own(myBytes, length, true);
  own.setArena(&myArena);
  parseBody(own);
  // Advances the caller's reader by what was consumed, so the caller continues after the class
  // bytes as if it had parsed them directly.
  in.readBlock(own.getPosition());
  if (own.failed()) {
    in.failAt(own.getFailure(), own.getFailurePosition());
    myParseError = new KString(own.describeFailure());
    // A failed model keeps only its copy of the input and the error; no partly read member
    // survives.
    clear();
  }
}

ClassFile* ClassFile::parse(DataInput& in, KString* op_error) {
  ClassFile* classFile = new ClassFile(in);
  if (classFile->failed()) {
    if (op_error != nullptr) {
      *op_error = classFile->getParseError();
    }
    // The caller already has its own copy of the error text, so the model can be deleted.
    delete classFile;
    return nullptr;
  }
  return classFile;
}

void ClassFile::parseBody(DataInput& in) {
  myMagic = in.readInt();
  myMinorVersion = in.readUnsignedShort();
  myMajorVersion = in.readUnsignedShort();
  if (myMajorVersion == 50) {
    // Version 50 would let the VM verify by StackMapTable, which the
    // instrumentation does not maintain for it; 49 selects the
    // type-inferring verifier.
    myMajorVersion = 49;
  }
  readConstantPool(in);
  myAccessFlags = in.readUnsignedShort();
  myThisClass = in.readUnsignedShort();
  mySuperClass = in.readUnsignedShort();
  myInterfaceCount = in.readUnsignedShort();
  if (in.failed()) {
    // After a failed read the count is meaningless, and zeroing it keeps clear() and writeBody
    // from reading the unallocated myInterfaces.
    myInterfaceCount = 0;
    return;
  }
  if (ConstantClassInfo::at(myConstantPool, myThisClass) == nullptr) {
    in.fail("this class does not name a Class entry", myThisClass);
    return;
  }
  // A super class index of 0 is allowed and means the class has none.
  if (mySuperClass != 0 && ConstantClassInfo::at(myConstantPool, mySuperClass) == nullptr) {
    in.fail("super class does not name a Class entry", mySuperClass);
    return;
  }
  // At least one element is allocated, so the array is non-null even with no interfaces.
  myInterfaces = new int[myInterfaceCount > 0 ? myInterfaceCount : 1];
  for (int i = 0; i < myInterfaceCount; i++) {
    myInterfaces[i] = in.readUnsignedShort();
    // Entries are checked only while reads succeed; after a failure the loop continues but adds no
    // further failure.
    if (!in.failed() && ConstantClassInfo::at(myConstantPool, myInterfaces[i]) == nullptr) {
      in.fail("interface does not name a Class entry", myInterfaces[i]);
    }
  }
  int fieldCount = in.readUnsignedShort();
  for (int i = 0; i < fieldCount && !in.failed(); i++) {
    // A field is added even when its own read failed part way, so that clear() still ends it.
    myFields.add(arenaNew<FieldInfo>(&myArena, in, myConstantPool));
    // Updated after each add, so if parsing stops early every parsed field is still known to be in
    // the arena.
    myArenaFieldEnd = myFields.size();
  }
  int methodCount = in.readUnsignedShort();
  for (int i = 0; i < methodCount && !in.failed(); i++) {
    MethodInfo* method = arenaNew<MethodInfo>(&myArena, in, myConstantPool);
    myMethods.add(method);
    myArenaMethodEnd = myMethods.size();
    // One method with a non-zero J2EE instrumentation type is enough to mark the class.
    if (!myCanBeJ2EEClass && method->getJ2EEInstrumentationType() != 0) {
      myCanBeJ2EEClass = true;
    }
  }
  if ((myAccessFlags & ACC_INTERFACE) != 0) {
    // Interfaces are never treated as J2EE classes, whatever their methods say.
    myCanBeJ2EEClass = false;
  }
  AttributeInfoReader::readAll(in, myConstantPool, myAttributes);
  // Bytes after the class attributes are neither checked nor kept.
}

void ClassFile::readConstantPool(DataInput& in) {
  int count = in.readUnsignedShort();
  // Slot 0 is not used in the format, and a null placeholder keeps vector indices equal to pool
  // indices.
  myConstantPool.add(nullptr);
  int i = 1;
  while (i < count && !in.failed()) {
    ConstantPoolInfo* entry = ConstantPoolInfoReader::create(in, myArena);
    if (entry == nullptr) {
      return;
    }
    myConstantPool.add(entry);
    myArenaPoolEnd = myConstantPool.size();
    if (entry->getTag() == ConstantLongInfo::TAG || entry->getTag() == ConstantDoubleInfo::TAG) {
      // The null fills the second slot of a Long or Double. For example, Utf8, Long, Utf8 take
      // slots 1, 2 and 3, and 4.
      myConstantPool.add(nullptr);
      i += 2;
    } else {
      i += 1;
    }
  }
  if (in.failed()) {
    return;
  }
  // A declared count of 0 still expects a size of 1 (just slot 0). With a count of 4 and entries
  // Utf8, Utf8, Long, the Long takes slots 3 and 4, so the size is 5 and the parse fails.
  if (myConstantPool.size() != (count > 0 ? count : 1)) {
    // A Long or Double in the last slot: its second slot lies beyond the
    // count the file declares.
    in.fail("Long or Double entry in the last constant-pool slot");
    return;
  }
  // References may point forward, so they are checked once the whole pool
  // is there.
  for (int k = 1; k < myConstantPool.size(); k++) {
    const ConstantPoolInfo* entry = myConstantPool.get(k);
    // Slot 0 and the second slots of Long and Double entries are null and are skipped.
    const char* reason = entry != nullptr ? entry->checkReferences(myConstantPool) : nullptr;
    if (reason != nullptr) {
      in.fail(reason, k);
      return;
    }
  }
}

void ClassFile::clear() {
  delete[] myInterfaces;
  myInterfaces = nullptr;
  myInterfaceCount = 0;
  for (int i = 0; i < myConstantPool.size(); i++) {
    ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry == nullptr) {
      continue;
    }
    // Entries read from the file live in the arena; those the edits
    // appended are on the heap.
    if (i < myArenaPoolEnd) {
      entry->~ConstantPoolInfo();
    } else {
      delete entry;
    }
  }
  // Reset so that later edits are not taken for arena entries.
  myArenaPoolEnd = 0;
  myConstantPool.clear();
  // Each attribute's own myInArena flag decides how it is ended.
  AttributeInfo::destroyAll(myAttributes);
  for (int i = 0; i < myMethods.size(); i++) {
    // Methods below myArenaMethodEnd were parsed into the arena and only have their destructor
    // run; added methods are deleted.
    arenaDelete(myMethods.get(i), i < myArenaMethodEnd);
  }
  myMethods.clear();
  myArenaMethodEnd = 0;
  for (int i = 0; i < myFields.size(); i++) {
    arenaDelete(myFields.get(i), i < myArenaFieldEnd);
  }
  myFields.clear();
  myArenaFieldEnd = 0;
  myThisClass = 0;
  mySuperClass = 0;
  myCanBeJ2EEClass = false;
}

ClassFile::~ClassFile() {
  clear();
  delete myParseError;
  // Freed after clear(), since parsed entries and bodies point into this copy.
  delete[] myBytes;
}

KString ClassFile::getParseError() const {
  return myParseError != nullptr ? *myParseError : KString();
}

// Edits can grow what the file holds in u2 fields (counts, lengths,
// limits); the writer would cut such a value to 16 bits and the VM would
// read a different class, so a class with one is not written at all.
bool ClassFile::fitsFormat() const {
  if (myConstantPool.size() > MAX_COUNT || myFields.size() > MAX_COUNT || myMethods.size() > MAX_COUNT ||
      myAttributes.size() > MAX_COUNT) {
    return false;
  }
  // Texts read from the file fit by construction; only added ones can not.
  for (int i = myArenaPoolEnd > 1 ? myArenaPoolEnd : 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantUtf8Info::TAG &&
        static_cast<const ConstantUtf8Info*>(entry)->getByteLength() > MAX_COUNT) {
      return false;
    }
  }
  for (int i = 0; i < myFields.size(); i++) {
    if (myFields.get(i)->getAttributes().size() > MAX_COUNT) {
      return false;
    }
  }
  for (int i = 0; i < myMethods.size(); i++) {
    const MethodInfo* method = myMethods.get(i);
    const CodeAttribute* code = method->getCodeAttribute();
    // The Code attribute checks its own u2 values (code length, exception rows, stack and local
    // limits).
    if (method->getAttributes().size() > MAX_COUNT || (code != nullptr && !code->fitsFormat())) {
      return false;
    }
  }
  return true;
}

bool ClassFile::writeClass(DataOutput& out) const {
  if (failed() || !fitsFormat()) {
    return false;
  }
  // Staged in a plain buffer and appended in one step (see DataOutput).
  DataOutput staged(myInputLength + 256);
  writeBody(staged);
  out.write(staged.getStagedBytes(), staged.size());
  return true;
}

void ClassFile::writeBody(DataOutput& out) const {
  out.writeInt(myMagic);
  out.writeUnsignedShort(myMinorVersion);
  out.writeUnsignedShort(myMajorVersion);
  // The count includes slot 0, as the format counts it.
  out.writeUnsignedShort(myConstantPool.size());
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    // Null slots (slot 0 and the second slots of Long and Double entries) write nothing.
    if (entry != nullptr) {
      entry->writeTo(out);
    }
  }
  out.writeUnsignedShort(myAccessFlags);
  out.writeUnsignedShort(myThisClass);
  out.writeUnsignedShort(mySuperClass);
  out.writeUnsignedShort(myInterfaceCount);
  for (int i = 0; i < myInterfaceCount; i++) {
    out.writeUnsignedShort(myInterfaces[i]);
  }
  out.writeUnsignedShort(myFields.size());
  for (int i = 0; i < myFields.size(); i++) {
    myFields.get(i)->writeTo(out);
  }
  out.writeUnsignedShort(myMethods.size());
  for (int i = 0; i < myMethods.size(); i++) {
    myMethods.get(i)->writeTo(out);
  }
  AttributeInfoReader::writeAll(out, myAttributes);
}

int ClassFile::getInterface(int i) const {
  KASSERT(i >= 0);
  KASSERT(i < myInterfaceCount);
  return myInterfaces[i];
}

const KString& ClassFile::getSignature() const {
  const ConstantClassInfo* type = ConstantClassInfo::at(myConstantPool, myThisClass);
  // A this-class index that does not resolve, as in a cleared model, gives the shared empty text.
  return type != nullptr ? type->getName(myConstantPool) : ConstantPoolInfo::emptyText();
}

const KString* ClassFile::getSuperClassSignature() const {
  const ConstantClassInfo* type = ConstantClassInfo::at(myConstantPool, mySuperClass);
  // A super class index of 0 gives null.
  return type != nullptr ? &type->getName(myConstantPool) : nullptr;
}

// ---- find-or-create: linear scans; the passes add a handful of entries.

int ClassFile::findOrCreateUtf8(const KString& text) {
  return ConstantUtf8Info::findOrCreate(myConstantPool, text);
}

int ClassFile::findOrCreateConstantClass(int classNameIndex) {
  KASSERT(classNameIndex > 0);
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantClassInfo::TAG &&
        static_cast<const ConstantClassInfo*>(entry)->equals(classNameIndex)) {
      return i;
    }
  }
  // New entries are placed on the heap after myArenaPoolEnd, so clear() deletes them.
  myConstantPool.add(new ConstantClassInfo(classNameIndex));
  return myConstantPool.size() - 1;
}

int ClassFile::findOrCreateNameAndType(int nameIndex, int descriptorIndex) {
  KASSERT(nameIndex > 0);
  KASSERT(descriptorIndex > 0);
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantNameAndTypeInfo::TAG &&
        static_cast<const ConstantNameAndTypeInfo*>(entry)->equals(nameIndex, descriptorIndex)) {
      return i;
    }
  }
  myConstantPool.add(new ConstantNameAndTypeInfo(nameIndex, descriptorIndex));
  return myConstantPool.size() - 1;
}

int ClassFile::findOrCreateMethodRef(int classIndex, int methodNameIndex, int methodDescriptorIndex) {
  KASSERT(classIndex > 0);
  // The NameAndType is resolved first, so an existing MethodRef can be matched by its index.
  int nameAndType = findOrCreateNameAndType(methodNameIndex, methodDescriptorIndex);
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantMethodRefInfo::TAG &&
        static_cast<const ConstantMethodRefInfo*>(entry)->equals(classIndex, nameAndType)) {
      return i;
    }
  }
  myConstantPool.add(new ConstantMethodRefInfo(classIndex, nameAndType));
  return myConstantPool.size() - 1;
}

int ClassFile::findOrCreateFieldRef(const KString& className, const KString& fieldName,
                                    const KString& fieldDescriptor) {
  // Each part is found or added before the scan, so one call can append up to six entries: three
  // Utf8 texts, a Class, a NameAndType and the FieldRef.
  int classIndex = findOrCreateConstantClass(findOrCreateUtf8(className));
  int nameIndex = findOrCreateUtf8(fieldName);
  int descriptorIndex = findOrCreateUtf8(fieldDescriptor);
  int nameAndType = findOrCreateNameAndType(nameIndex, descriptorIndex);
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantFieldRefInfo::TAG &&
        static_cast<const ConstantFieldRefInfo*>(entry)->equals(classIndex, nameAndType)) {
      return i;
    }
  }
  myConstantPool.add(new ConstantFieldRefInfo(classIndex, nameAndType));
  return myConstantPool.size() - 1;
}

int ClassFile::findOrCreateMethod(const KString& name, const KString& descriptor, int accessFlags) {
  KASSERT(accessFlags >= 0);
  int nameIndex = findOrCreateUtf8(name);
  int descriptorIndex = findOrCreateUtf8(descriptor);
  for (int i = 0; i < myMethods.size(); i++) {
    if (myMethods.get(i)->equals(nameIndex, descriptorIndex)) {
      return i;
    }
  }
  // The method is placed on the heap after myArenaMethodEnd. The index returned is a position in
  // the method list, not a pool index.
  myMethods.add(new MethodInfo(accessFlags, nameIndex, descriptorIndex, myConstantPool));
  return myMethods.size() - 1;
}

int ClassFile::findOrCreateLong(int64_t value) {
  // Comparing with a temporary entry splits the value into words the same way the stored entries
  // do.
  const ConstantLongInfo wanted(value);
  for (int i = 1; i < myConstantPool.size(); i++) {
    const ConstantPoolInfo* entry = myConstantPool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantLongInfo::TAG &&
        static_cast<const ConstantLongInfo*>(entry)->getHighWord() == wanted.getHighWord() &&
        static_cast<const ConstantLongInfo*>(entry)->getLowWord() == wanted.getLowWord()) {
      return i;
    }
  }
  myConstantPool.add(new ConstantLongInfo(value));
  myConstantPool.add(nullptr);  // a Long takes two slots
  // Returns the Long's own slot, not the null second slot after it.
  return myConstantPool.size() - 2;
}

void ClassFile::addField(int accessFlags, const KString& name, const KString& descriptor, int constantIndex) {
  KASSERT(accessFlags >= 0);
  const int nameIndex = findOrCreateUtf8(name);
  const int descriptorIndex = findOrCreateUtf8(descriptor);
  AttributeInfo* constant = nullptr;
  if (constantIndex > 0) {
    // The attribute's name text is also found or added in the pool.
    constant = new ConstantValueAttribute(findOrCreateUtf8(ConstantValueAttribute::NAME), constantIndex);
  }
  myFields.add(new FieldInfo(accessFlags, nameIndex, descriptorIndex, constant));
}

void ClassFile::truncateConstantPool(int size) {
  // Entries below myArenaPoolEnd live in the arena and must not be deleted.
  KASSERT(size >= myArenaPoolEnd);
  KASSERT(size <= myConstantPool.size());
  for (int i = size; i < myConstantPool.size(); i++) {
    // The null second slot of a Long is a no-op for delete.
    delete myConstantPool.get(i);
  }
  myConstantPool.removeRange(size, myConstantPool.size());
}

MethodInfo* ClassFile::findMethod(const KString& name, const KString& descriptor) const {
  for (int i = 0; i < myMethods.size(); i++) {
    MethodInfo* method = myMethods.get(i);
    // Compares the resolved name and descriptor texts rather than pool indices.
    if (method->getName() == name && method->getDescriptor() == descriptor) {
      return method;
    }
  }
  return nullptr;
}

MethodInfo* ClassFile::findFirstMethod(const KString& name, bool* op_hasMore) const {
  KASSERT(op_hasMore);
  *op_hasMore = false;
  MethodInfo* first = nullptr;
  for (int i = 0; i < myMethods.size(); i++) {
    MethodInfo* method = myMethods.get(i);
    if (method->getName() == name) {
      if (first != nullptr) {
        *op_hasMore = true;
        break;
      }
      first = method;
    }
  }
  return first;
}

bool ClassFile::fillMethodPatterns(KVectorSafe<KString>* op_patterns) const {
  for (int i = 0; i < myAttributes.size(); i++) {
    // Only the first attribute with this name is read.
    if (myAttributes.get(i)->hasName(myConstantPool, AnnotationsAttribute::NAME)) {
      return static_cast<const AnnotationsAttribute*>(myAttributes.get(i))
          ->fillMethodPatterns(&myConstantPool, op_patterns);
    }
  }
  // A class without the annotation returns true and appends nothing.
  return true;
}

const char* ClassFile::keepText(const char* text, int length) const {
  // myArena is mutable, so this const method can allocate; the extra byte holds the terminating
  // zero.
  char* copy = static_cast<char*>(myArena.allocate((size_t)length + 1));
  memcpy(copy, text, (size_t)length);
  copy[length] = '\0';
  return copy;
}
