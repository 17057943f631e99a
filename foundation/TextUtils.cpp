/*
 * Helpers for text and byte buffers that keep no state between calls. classSignature2fqName and
 * unquote each return a fresh buffer built from their input. The two wildcard entry points share
 * one template matcher for narrow and wide text. The read functions decode big-endian values at a
 * byte offset. getEnglishErrorMessage looks its number up in a fixed table.
 */
#include "foundation/TextUtils.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/KString.h"

namespace {

// Maps a one-letter primitive signature code to its Java keyword. Null tells classSignature2fqName
// to try the 'L' form or copy the text unchanged.
const char* primitiveName(char code) {
  switch (code) {
    case 'B': return "byte";
    case 'C': return "char";
    case 'D': return "double";
    case 'F': return "float";
    case 'I': return "int";
    case 'J': return "long";
    case 'S': return "short";
    case 'Z': return "boolean";
    default: return nullptr;
  }
}

// One matcher for both character widths. Iterative with one backtrack point
// (the last star): a mismatch after a star retries the rest of the pattern
// one text position further on. This gives the same answers as trying every
// split recursively, in O(pattern x text) steps and without recursion, which
// matters because filters match every class and method name.
template <typename C>
bool wildcardMatchImpl(const C* pattern, const C* text) {
  // Null is a wildcard for everything, so a filter with no pattern accepts all names.
  if (pattern == nullptr) {
    return true;
  }
  // The backtrack point: afterStar is the pattern just past the last star, and retryText is where
  // that star's match began. Example: pattern "a*c" on text "abcxc". The 'c' first matches at
  // "cxc", but "xc" remains after the pattern ends, so the star is retried from "xc" and then "c",
  // which matches to the end.
  const C* afterStar = nullptr;
  const C* retryText = nullptr;
  while (*text != 0) {
    if (*pattern == '*') {
      while (*pattern == '*') {
        pattern++;
      }
      // A trailing star swallows whatever text remains, so no further comparison is needed.
      if (*pattern == 0) {
        return true;
      }
      afterStar = pattern;
      retryText = text;
    } else if (*pattern == *text) {
      pattern++;
      text++;
    } else if (afterStar != nullptr) {
      pattern = afterStar;
      text = ++retryText;
    } else {
      return false;
    }
  }
  // The text has run out, so only stars may be left in the pattern, each matching nothing; "ab*"
  // matches "ab".
  while (*pattern == '*') {
    pattern++;
  }
  return *pattern == 0;
}

// One row of the errno table: the platform constant and its fixed English wording.
struct ErrorText {
  int number;
  const char* text;
};

// Keyed by this platform's errno constants.
const ErrorText theErrorTexts[] = {
    {EPERM, "Operation not permitted"},
    {ENOENT, "No such file or directory"},
    {ESRCH, "No such process"},
    {EINTR, "Interrupted function"},
    {EIO, "I/O error"},
    {ENXIO, "No such device or address"},
    {E2BIG, "Argument list too long"},
    {ENOEXEC, "Exec format error"},
    {EBADF, "Bad file number"},
    {ECHILD, "No spawned processes"},
    {EAGAIN, "No more processes or not enough memory or maximum nesting level reached"},
    {ENOMEM, "Not enough memory"},
    {EACCES, "Permission denied"},
    {EFAULT, "Bad address"},
    {EBUSY, "Device or resource busy"},
    {EEXIST, "File exists"},
    {EXDEV, "Cross-device link"},
    {ENODEV, "No such device"},
    {ENOTDIR, "Not a directory"},
    {EISDIR, "Is a directory"},
    {EINVAL, "Invalid argument"},
    {ENFILE, "Too many files open in system"},
    {EMFILE, "Too many open files"},
    {ENOTTY, "Inappropriate I/O control operation"},
    {EFBIG, "File too large"},
    {ENOSPC, "No space left on device"},
    {ESPIPE, "Invalid seek"},
    {EROFS, "Read-only file system"},
    {EMLINK, "Too many links"},
    {EPIPE, "Broken pipe"},
    {EDOM, "Math argument"},
    {ERANGE, "Result too large"},
    {EDEADLK, "Resource deadlock would occur"},
    {ENOLCK, "No locks available"},
    {ENAMETOOLONG, "Filename too long"},
    {ENOSYS, "Function not supported"},
    {ENOTEMPTY, "Directory not empty"},
};

}  // namespace

// Counts the leading '[' as array dimensions and converts the element type. It then appends "[]"
// once per dimension; "[[I" gives dimensions 2 and element "I", which becomes "int[][]". The
// buffer adds 2 bytes per dimension, plus 20 so that a one-letter primitive can grow into its
// keyword (at most "boolean", 7).
char* classSignature2fqName(const char* signature) {
  KASSERT(signature);
  int length = static_cast<int>(std::strlen(signature));
  int dimensions = 0;
  while (signature[dimensions] == '[') {
    dimensions++;
  }
  char* result = new char[length + 2 * dimensions + 20];
  const char* rest = signature + dimensions;
  const char* primitive = primitiveName(*rest);
  if (primitive != nullptr) {
    std::strcpy(result, primitive);
  } else if (*rest == 'L') {
    // Without the 'L' and the closing ';'.
    int nameLength = length - dimensions - 2;
    // A bare "L" would give a length of -1; it becomes an empty name instead.
    if (nameLength < 0) {
      nameLength = 0;
    }
    std::memcpy(result, rest + 1, static_cast<size_t>(nameLength));
    result[nameLength] = 0;
  } else {
    // Any other element code is kept as written; only its slashes are changed below.
    std::strcpy(result, rest);
  }
  // Package separators become dots, which also covers a slash in a copied element.
  for (char* p = result; *p != 0; p++) {
    if (*p == '/') {
      *p = '.';
    }
  }
  for (int i = 0; i < dimensions; i++) {
    std::strcat(result, "[]");
  }
  return result;
}

char* k_strdup(const char* text) { return strdup(text); }

void k_strcpy(char* destination, const char* source) { std::strcpy(destination, source); }

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

char* unquote(const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  if (!KString::startsWith(text, kQuotedPrefix)) {
    return strdup(text);
  }
  // sizeof counts the terminator, so subtracting 1 steps over exactly the prefix.
  const char* rest = text + sizeof(kQuotedPrefix) - 1;
  size_t restLength = std::strlen(rest);
  // An odd count cannot be whole hex pairs, so the input comes back unchanged as a copy.
  if (restLength % 2 != 0) {
    return strdup(text);
  }
  // Room for one byte per pair plus the terminator.
  char* result = static_cast<char*>(std::malloc(restLength / 2 + 1));
  if (result == nullptr) {
    return nullptr;
  }
  for (size_t i = 0; i < restLength / 2; i++) {
    int high = hexDigitValue(rest[2 * i]);
    int low = hexDigitValue(rest[2 * i + 1]);
    // A single non-hex character makes the whole encoding invalid; the partial result is freed and
    // the original text is copied instead.
    if (high < 0 || low < 0) {
      std::free(result);
      return strdup(text);
    }
    // The first digit is the high nibble: the pair "4f" gives (4 << 4) | 15 = 0x4f.
    result[i] = static_cast<char>((high << 4) | low);
  }
  result[restLength / 2] = 0;
  return result;
}

bool wildcardMatch(const char* pattern, const char* text) {
  KASSERT(text);
  // The pattern may be null, since the matcher treats that as a match; the text may not.
  return wildcardMatchImpl(pattern, text);
}

bool wildcardMatchW(const wchar_t* pattern, const wchar_t* text) {
  KASSERT(text);
  return wildcardMatchImpl(pattern, text);
}

int k_abs(int value) { return value < 0 ? -value : value; }

int readInt4(const char* input, int beginIndex) {
  KASSERT(input);
  KASSERT(beginIndex >= 0);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input) + beginIndex;
  // Assembles the bytes most significant first, unsigned so that no shift touches a sign bit. The
  // bytes ff ff ff fe give 0xfffffffe, which the cast turns into -2.
  uint32_t value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                   (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
  return static_cast<int>(value);
}

int readInt2(const char* input, int beginIndex) {
  KASSERT(input);
  KASSERT(beginIndex >= 0);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(input) + beginIndex;
  // The int16_t cast sign-extends: bytes 80 00 give -32768, and 7f ff gives 32767.
  return static_cast<int16_t>((p[0] << 8) | p[1]);
}

int readByte(const char* input, int index) {
  KASSERT(input);
  KASSERT(index >= 0);
  // Reading through unsigned char keeps the result in 0..255 even where char is signed.
  return static_cast<unsigned char>(input[index]);
}

const char* getEnglishErrorMessage(int errorNumber) {
  // A linear scan; the table is small and is read only when an error is reported.
  for (const ErrorText& entry : theErrorTexts) {
    if (entry.number == errorNumber) {
      return entry.text;
    }
  }
  return nullptr;
}
