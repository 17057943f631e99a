#include "classfile/SerialVersionUID.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "classfile/SimpleAttributes.h"
#include "foundation/Sha1.h"

namespace {

const int kPublic = 0x0001;
const int kPrivate = 0x0002;
const int kProtected = 0x0004;
const int kStatic = 0x0008;
const int kFinal = 0x0010;
const int kSynchronized = 0x0020;
const int kVolatile = 0x0040;
const int kTransient = 0x0080;
const int kNative = 0x0100;
const int kInterface = 0x0200;
const int kAbstract = 0x0400;
const int kStrict = 0x0800;

// The modifier bits each kind of entry contributes to the digest.
const int kClassMask = kPublic | kFinal | kInterface | kAbstract;
const int kFieldMask = kPublic | kPrivate | kProtected | kStatic | kFinal | kVolatile | kTransient;
const int kMethodMask =
    kPublic | kPrivate | kProtected | kStatic | kFinal | kSynchronized | kNative | kAbstract | kStrict;

const char kFieldName[] = "serialVersionUID";

// A Utf8 entry's bytes. Legal modified UTF-8 is exactly what
// DataOutputStream.writeUTF makes of the same characters.
struct Text {
  const unsigned char* bytes = nullptr;
  int length = 0;

  bool equals(const char* text) const {
    return length == static_cast<int>(std::strlen(text)) && std::memcmp(bytes, text, static_cast<size_t>(length)) == 0;
  }
};

bool legalTextAt(const ConstantPool& pool, int index, Text* op_text) {
  const ConstantUtf8Info* entry = ConstantUtf8Info::at(pool, index);
  if (entry == nullptr || !entry->isLegalText()) {
    return false;
  }
  op_text->bytes = entry->getBytes();
  op_text->length = entry->getByteLength();
  return true;
}

bool classNameAt(const ConstantPool& pool, int index, Text* op_text) {
  const ConstantClassInfo* type = ConstantClassInfo::at(pool, index);
  return type != nullptr && legalTextAt(pool, type->getNameIndex(), op_text);
}

// The next UTF-16 unit of legal modified UTF-8.
int nextUnit(const Text& text, int* io_at) {
  const unsigned char* p = text.bytes + *io_at;
  if (p[0] < 0x80) {
    *io_at += 1;
    return p[0];
  }
  if ((p[0] & 0xE0) == 0xC0) {
    *io_at += 2;
    return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  }
  *io_at += 3;
  return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
}

// String.compareTo: UTF-16 units in order. The bytes alone would misplace
// U+0000, which modified UTF-8 writes as C0 80. With dotted, '/' compares
// as the '.' that Class.getName shows.
int compareAsJavaStrings(const Text& a, const Text& b, bool dotted) {
  int i = 0;
  int j = 0;
  while (i < a.length && j < b.length) {
    int x = nextUnit(a, &i);
    int y = nextUnit(b, &j);
    if (dotted) {
      x = x == '/' ? '.' : x;
      y = y == '/' ? '.' : y;
    }
    if (x != y) {
      return x - y;
    }
  }
  return (i < a.length) - (j < b.length);
}

struct Member {
  Text name;
  Text descriptor;
  int modifiers;
};

// The stream that ObjectStreamClass hashes: writeUTF and writeInt of a
// DataOutputStream.
class DigestStream {
 public:
  void writeText(const Text& text, bool dotted) {
    writeShort(text.length);
    if (!dotted) {
      mySha.update(text.bytes, static_cast<size_t>(text.length));
      return;
    }
    // '/' is a single byte that no multi-byte sequence contains.
    for (int i = 0; i < text.length; i++) {
      const unsigned char b = text.bytes[i] == '/' ? '.' : text.bytes[i];
      mySha.update(&b, 1);
    }
  }
  void writeText(const char* text) {
    Text t;
    t.bytes = reinterpret_cast<const unsigned char*>(text);
    t.length = static_cast<int>(std::strlen(text));
    writeText(t, false);
  }
  void writeInt(int value) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    mySha.update(bytes, sizeof bytes);
  }
  void writeMember(const char* name, const Member& member, bool dottedDescriptor) {
    if (name != nullptr) {
      writeText(name);
    } else {
      writeText(member.name, false);
    }
    writeInt(member.modifiers);
    writeText(member.descriptor, dottedDescriptor);
  }
  // The first eight bytes of the digest, lowest first.
  int64_t value() {
    unsigned char digest[Sha1::kDigestLength];
    mySha.finish(digest);
    uint64_t hash = 0;
    for (int i = 7; i >= 0; i--) {
      hash = (hash << 8) | digest[i];
    }
    return static_cast<int64_t>(hash);
  }

 private:
  void writeShort(int value) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    mySha.update(bytes, sizeof bytes);
  }

  Sha1 mySha;
};

// Class.getModifiers: a member class's flags are those of the InnerClasses
// row that names the class itself, the first such row. False for a second
// InnerClasses attribute or a row whose class is no legal Class entry.
bool classModifiers(const ClassFile& classFile, const Text& className, int* op_modifiers) {
  const ConstantPool& pool = classFile.getConstantPool();
  *op_modifiers = classFile.getAccessFlags();
  const InnerClassesAttribute* inner = nullptr;
  for (int a = 0; a < classFile.getAttributes().size(); a++) {
    const AttributeInfo* attribute = classFile.getAttributes().get(a);
    if (attribute->hasName(pool, InnerClassesAttribute::NAME)) {
      if (inner != nullptr) {
        return false;
      }
      inner = static_cast<const InnerClassesAttribute*>(attribute);
    }
  }
  if (inner == nullptr) {
    return true;
  }
  for (int r = 0; r < inner->getClasses().size(); r++) {
    const InnerClassesAttribute::Classes* row = inner->getClasses().get(r);
    if (row->myInnerClassInfoIndex == 0) {
      continue;
    }
    Text name;
    if (!classNameAt(pool, row->myInnerClassInfoIndex, &name)) {
      return false;
    }
    if (name.length == className.length && std::memcmp(name.bytes, className.bytes, (size_t)name.length) == 0) {
      *op_modifiers = row->myInnerClassAccessFlags;
      return true;
    }
  }
  return true;
}

// A field or method with legal texts, its modifiers masked.
bool readMember(const ConstantPool& pool, int nameIndex, int descriptorIndex, int modifiers, Member* op_member) {
  op_member->modifiers = modifiers;
  return legalTextAt(pool, nameIndex, &op_member->name) && legalTextAt(pool, descriptorIndex, &op_member->descriptor);
}

// The members as reflection lists them. A class initialiser is a method
// named <clinit> that is static, or any of that name before version 51 (the
// VM makes those static); reflection shows neither initialisers nor static
// <init> methods.
bool collectMembers(const ClassFile& classFile, std::vector<Member>* op_fields, std::vector<Member>* op_constructors,
                    std::vector<Member>* op_methods, bool* op_hasStaticInitializer) {
  const ConstantPool& pool = classFile.getConstantPool();
  for (int i = 0; i < classFile.getFields().size(); i++) {
    const FieldInfo* field = classFile.getFields().get(i);
    Member member;
    if (!readMember(pool, field->getNameIndex(), field->getDescriptorIndex(), field->getAccessFlags() & kFieldMask,
                    &member)) {
      return false;
    }
    op_fields->push_back(member);
  }
  *op_hasStaticInitializer = false;
  for (int i = 0; i < classFile.getMethods().size(); i++) {
    const MethodInfo* method = classFile.getMethods().get(i);
    Member member;
    if (!readMember(pool, method->getNameIndex(), method->getDescriptorIndex(), method->getAccessFlags() & kMethodMask,
                    &member)) {
      return false;
    }
    const bool isStatic = (method->getAccessFlags() & kStatic) != 0;
    if (member.name.equals("<clinit>") && (isStatic || classFile.getMajorVersion() < 51)) {
      *op_hasStaticInitializer = *op_hasStaticInitializer || member.descriptor.equals("()V");
    } else if (member.name.equals("<init>")) {
      if (!isStatic) {
        op_constructors->push_back(member);
      }
    } else {
      op_methods->push_back(member);
    }
  }
  return true;
}

}  // namespace

DeclaredSerialVersionUID declaredSerialVersionUID(const ClassFile& classFile) {
  const ConstantPool& pool = classFile.getConstantPool();
  for (int i = 0; i < classFile.getFields().size(); i++) {
    const FieldInfo* field = classFile.getFields().get(i);
    const ConstantUtf8Info* name = ConstantUtf8Info::at(pool, field->getNameIndex());
    if (name == nullptr || !name->equals(kFieldName, static_cast<int>(sizeof kFieldName) - 1)) {
      continue;
    }
    // Read with Field.getLong, which widens the integral types and refuses
    // the others; an instance field is not taken at all.
    const KString& descriptor = ConstantUtf8Info::textAt(pool, field->getDescriptorIndex());
    const bool staticFinal = (field->getAccessFlags() & (kStatic | kFinal)) == (kStatic | kFinal);
    const bool integral = descriptor.length() == 1 && std::strchr("JISBC", descriptor.c_str()[0]) != nullptr;
    return staticFinal && integral ? DeclaredSerialVersionUID::kInForce : DeclaredSerialVersionUID::kPassedBy;
  }
  return DeclaredSerialVersionUID::kNone;
}

bool hasUncheckedSerialVersionUID(const ClassFile& classFile) {
  const KString* super = classFile.getSuperClassSignature();
  if (super == nullptr) {
    return false;
  }
  if (*super == "java/lang/Enum") {
    return true;
  }
  // The VM reads the Record attribute from version 60 on and takes a class
  // for a record only when it is final; Class.isRecord also wants FINAL
  // among the modifiers, which for a member class come from its row.
  Text className;
  int modifiers = 0;
  if (*super != "java/lang/Record" || classFile.getMajorVersion() < 60 || (classFile.getAccessFlags() & kFinal) == 0 ||
      !classNameAt(classFile.getConstantPool(), classFile.getThisClass(), &className) ||
      !classModifiers(classFile, className, &modifiers) || (modifiers & kFinal) == 0) {
    return false;
  }
  static const KString recordAttribute("Record");
  for (int a = 0; a < classFile.getAttributes().size(); a++) {
    if (classFile.getAttributes().get(a)->hasName(classFile.getConstantPool(), recordAttribute)) {
      return true;
    }
  }
  return false;
}

bool computeDefaultSerialVersionUID(const ClassFile& classFile, int64_t* op_value) {
  const ConstantPool& pool = classFile.getConstantPool();
  Text className;
  int modifiers = 0;
  if (!classNameAt(pool, classFile.getThisClass(), &className) || !classModifiers(classFile, className, &modifiers)) {
    return false;
  }
  // A member row that calls a class an interface: whether its constructors
  // count depends on the runtime (Java 17 asks the VM whether the class is an
  // interface, later ones read the modifiers and list none).
  if ((modifiers & kInterface) != 0 && (classFile.getAccessFlags() & kInterface) == 0) {
    return false;
  }
  std::vector<Text> interfaces;
  for (int i = 0; i < classFile.getInterfaceCount(); i++) {
    Text name;
    if (!classNameAt(pool, classFile.getInterface(i), &name)) {
      return false;
    }
    interfaces.push_back(name);
  }
  std::vector<Member> fields;
  std::vector<Member> constructors;
  std::vector<Member> methods;
  bool hasStaticInitializer = false;
  if (!collectMembers(classFile, &fields, &constructors, &methods, &hasStaticInitializer)) {
    return false;
  }

  DigestStream out;
  out.writeText(className, true);
  modifiers &= kClassMask;
  if ((modifiers & kInterface) != 0) {
    // Old compilers set ABSTRACT on an interface only when it declared
    // methods; the runtime evens that out.
    modifiers = methods.empty() ? (modifiers & ~kAbstract) : (modifiers | kAbstract);
  }
  out.writeInt(modifiers);

  std::stable_sort(interfaces.begin(), interfaces.end(),
                   [](const Text& a, const Text& b) { return compareAsJavaStrings(a, b, true) < 0; });
  for (const Text& name : interfaces) {
    out.writeText(name, true);
  }

  // Stable sorts: reflection's order (the file's) decides between equal
  // keys, as it does in the runtime's sort.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const Member& a, const Member& b) { return compareAsJavaStrings(a.name, b.name, false) < 0; });
  for (const Member& field : fields) {
    if ((field.modifiers & kPrivate) == 0 || (field.modifiers & (kStatic | kTransient)) == 0) {
      out.writeMember(nullptr, field, false);
    }
  }

  if (hasStaticInitializer) {
    Member initializer;
    initializer.descriptor.bytes = reinterpret_cast<const unsigned char*>("()V");
    initializer.descriptor.length = 3;
    initializer.modifiers = kStatic;
    out.writeMember("<clinit>", initializer, false);
  }

  std::stable_sort(constructors.begin(), constructors.end(), [](const Member& a, const Member& b) {
    return compareAsJavaStrings(a.descriptor, b.descriptor, false) < 0;
  });
  for (const Member& constructor : constructors) {
    if ((constructor.modifiers & kPrivate) == 0) {
      out.writeMember("<init>", constructor, true);
    }
  }

  std::stable_sort(methods.begin(), methods.end(), [](const Member& a, const Member& b) {
    const int byName = compareAsJavaStrings(a.name, b.name, false);
    return byName != 0 ? byName < 0 : compareAsJavaStrings(a.descriptor, b.descriptor, false) < 0;
  });
  for (const Member& method : methods) {
    if ((method.modifiers & kPrivate) == 0) {
      out.writeMember(nullptr, method, true);
    }
  }
  *op_value = out.value();
  return true;
}
