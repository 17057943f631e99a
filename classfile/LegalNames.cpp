/*
 * Checks names and descriptors with hand-written scanners over index ranges. isUnqualifiedName
 * tests one name span, skipFieldType consumes one field type and reports its slot count, and the
 * public checks combine the two. firstIllegalEntry walks a constant pool from a given index,
 * applying the matching check to Utf8, Class and field or method reference entries, and returns
 * the first index that fails.
 */
#include "classfile/LegalNames.h"

namespace {

const int kMaxArrayDimensions = 255;

// An unqualified name runs from start to end (exclusive); '/' may join
// several when slashes is set.
bool isUnqualifiedName(const char* text, int start, int end, bool slashes, bool angles) {
  // An empty span is never a legal name.
  if (start >= end) {
    return false;
  }
  for (int i = start; i < end; i++) {
    switch (text[i]) {
      case '.':
      case ';':
      case '[':
        return false;
      case '/':
        // Example: "a//b" fails at the first '/' because the next byte is '/', while "/a" and "a/"
        // fail at the edges.
        if (!slashes || i == start || i + 1 == end || text[i + 1] == '/') {
          return false;
        }
        break;
      case '<':
      case '>':
        if (!angles) {
          return false;
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// One field type from *i; on success *i is past it and *slots holds the
// local slots it takes.
bool skipFieldType(const char* text, int length, int* i, int* slots) {
  int dimensions = 0;
  while (*i < length && text[*i] == '[') {
    dimensions++;
    (*i)++;
  }
  // Example: "[" alone leaves *i at length and fails, and 256 '[' fail on the count.
  if (dimensions > kMaxArrayDimensions || *i >= length) {
    return false;
  }
  const char c = text[(*i)++];
  *slots = dimensions == 0 && (c == 'J' || c == 'D') ? 2 : 1;
  if (c == 'L') {
    const int start = *i;
    while (*i < length && text[*i] != ';') {
      (*i)++;
    }
    // "L;" gives an empty span, which isUnqualifiedName rejects, and a missing ';' runs *i to
    // length and fails.
    if (*i >= length || !isUnqualifiedName(text, start, *i, true, true)) {
      return false;
    }
    (*i)++;
    return true;
  }
  return c == 'B' || c == 'C' || c == 'D' || c == 'F' || c == 'I' || c == 'J' || c == 'S' || c == 'Z';
}

}  // namespace

namespace LegalNames {

bool isClassName(const KString& name) {
  return isUnqualifiedName(name.c_str(), 0, name.length(), true, true);
}

bool isMethodName(const KString& name) {
  // The two special names are accepted before the angle-bracket ban applies to everything else.
  return name == "<init>" || name == "<clinit>" || isUnqualifiedName(name.c_str(), 0, name.length(), false, false);
}

bool isFieldDescriptor(const KString& descriptor) {
  int i = 0;
  int slots = 0;
  // Requiring i to reach the length rejects trailing text, as in "II".
  return skipFieldType(descriptor.c_str(), descriptor.length(), &i, &slots) && i == descriptor.length();
}

bool isFieldName(const KString& name) {
  return isUnqualifiedName(name.c_str(), 0, name.length(), false, true);
}

bool isMethodDescriptor(const KString& descriptor, int* op_slots) {
  const char* text = descriptor.c_str();
  const int length = descriptor.length();
  if (length == 0 || text[0] != '(') {
    return false;
  }
  int i = 1;
  int slots = 0;
  while (i < length && text[i] != ')') {
    int size = 0;
    if (!skipFieldType(text, length, &i, &size)) {
      return false;
    }
    slots += size;
  }
  if (i >= length) {
    return false;
  }
  // op_slots is written before the return type is checked, so it may be set even when the result
  // is false.
  if (op_slots != nullptr) {
    *op_slots = slots;
  }
  i++;
  if (i == length - 1 && text[i] == 'V') {
    return true;
  }
  int size = 0;
  return skipFieldType(text, length, &i, &size) && i == length;
}

int firstIllegalEntry(const ConstantPool& pool, int from) {
  // Index 0 is never checked, which is why 0 can mean no illegal entry.
  for (int i = from > 1 ? from : 1; i < pool.size(); i++) {
    const ConstantPoolInfo* entry = pool.get(i);
    // Null entries are skipped and never reported.
    if (entry == nullptr) {
      continue;
    }
    bool legal = true;
    switch (entry->getTag()) {
      case ConstantUtf8Info::TAG:
        legal = static_cast<const ConstantUtf8Info*>(entry)->isLegalText();
        break;
      case ConstantClassInfo::TAG: {
        const KString& name = static_cast<const ConstantClassInfo*>(entry)->getName(pool);
        // A name starting with '[' is an array type and is checked as a field descriptor, as in
        // "[Ljava/lang/String;".
        legal = name.startsWith("[") ? isFieldDescriptor(name) : isClassName(name);
        break;
      }
      case ConstantFieldRefInfo::TAG:
      case ConstantMethodRefInfo::TAG:
      case ConstantInterfaceMethodRefInfo::TAG: {
        const ConstantMemberRefInfo* ref = static_cast<const ConstantMemberRefInfo*>(entry);
        const ConstantNameAndTypeInfo* nat = ConstantNameAndTypeInfo::at(pool, ref->getNameAndTypeIndex());
        const ConstantClassInfo* owner = ConstantClassInfo::at(pool, ref->getClassIndex());
        // A null from either lookup makes the reference illegal before its texts are read.
        legal = nat != nullptr && owner != nullptr;
        if (legal && entry->getTag() == ConstantFieldRefInfo::TAG) {
          legal = isFieldName(nat->getName(pool)) && isFieldDescriptor(nat->getDescriptor(pool));
        } else if (legal) {
          legal = isMethodName(nat->getName(pool)) && isMethodDescriptor(nat->getDescriptor(pool));
        }
        break;
      }
      default:
        break;
    }
    if (!legal) {
      return i;
    }
  }
  return 0;
}

}  // namespace LegalNames
