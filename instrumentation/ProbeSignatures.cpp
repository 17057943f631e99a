#include "instrumentation/ProbeSignatures.h"

#include "foundation/KAssert.h"

namespace {

bool isPrimitiveLetter(char c) {
  switch (c) {
    case 'B':
    case 'C':
    case 'D':
    case 'F':
    case 'I':
    case 'J':
    case 'S':
    case 'Z':
      return true;
    default:
      return false;
  }
}

const char* primitiveName(char c) {
  switch (c) {
    case 'B':
      return "byte";
    case 'C':
      return "char";
    case 'D':
      return "double";
    case 'F':
      return "float";
    case 'I':
      return "int";
    case 'J':
      return "long";
    case 'S':
      return "short";
    case 'Z':
      return "boolean";
    default:
      return "";
  }
}

// The end (exclusive) of the field descriptor that starts at begin, never
// beyond limit; *op_valid tells whether it was a whole, well-formed one.
// A class name runs to the next ';' (a missing ';' ends it at limit); a
// letter that is no type is taken alone.
int fieldDescriptorEnd(const char* text, int begin, int limit, bool* op_valid) {
  int i = begin;
  while (i < limit && text[i] == '[') {
    i++;
  }
  // The VM refuses more than 255 dimensions.
  bool valid = i - begin <= 255;
  if (i >= limit) {
    *op_valid = false;
    return limit;
  }
  if (text[i] == 'L') {
    int nameStart = i + 1;
    int j = nameStart;
    while (j < limit && text[j] != ';') {
      j++;
    }
    if (j >= limit) {
      *op_valid = false;
      return limit;
    }
    *op_valid = valid && j > nameStart;
    return j + 1;
  }
  *op_valid = valid && isPrimitiveLetter(text[i]);
  return i + 1;
}

}  // namespace

KString convertSignature(const KString& descriptor) {
  KString result;
  const char* text = descriptor.c_str();
  int close = descriptor.lastIndexOf(')');
  if (close < 2) {
    return result;
  }
  for (int i = 1; i < close; i++) {
    int dimensions = 0;
    while (i < close && text[i] == '[') {
      dimensions++;
      i++;
    }
    if (i >= close) {
      break;  // "[" with no element type: nothing to name
    }
    KString name;
    if (text[i] == 'L') {
      int end = i + 1;
      while (end < close && text[end] != ';') {
        end++;
      }
      name = KString(text, i + 1, end);
      name.replace('/', '.');
      i = end;
    } else {
      name = primitiveName(text[i]);
    }
    // Separate from any earlier name, whatever its length (a class in the
    // default package may have a one-letter name).
    if (!result.empty()) {
      result += ",";
    }
    result += name;
    for (int d = 0; d < dimensions; d++) {
      result += "[]";
    }
  }
  return result;
}

bool getSignatureTypes(const KString& descriptor, KVectorSafe<KString>* types, KString& returnType) {
  KASSERT(types);
  const char* text = descriptor.c_str();
  int length = descriptor.length();
  int close = descriptor.lastIndexOf(')');
  returnType = close < 0 ? descriptor : descriptor.substring(close + 1);
  bool valid = close >= 1 && text[0] == '(' && descriptor.indexOf(')') == close;
  if (close >= 2) {
    int i = 1;
    while (i < close) {
      bool typeValid = false;
      int end = fieldDescriptorEnd(text, i, close, &typeValid);
      types->add(KString(text, i, end));
      valid = valid && typeValid;
      i = end;
    }
  }
  if (returnType != "V") {
    bool returnValid = false;
    valid = valid && fieldDescriptorEnd(text, close + 1, length, &returnValid) == length && returnValid;
  }
  return valid;
}

bool isFieldDescriptor(const KString& type) {
  bool valid = false;
  return fieldDescriptorEnd(type.c_str(), 0, type.length(), &valid) == type.length() && valid;
}

bool isJavaLangObject(const KString& type) { return type == "Ljava/lang/Object;"; }

bool isLongOrDouble(const KString& type) {
  char first = type.c_str()[0];
  return first == 'J' || first == 'D';
}
