#include "foundation/ModifiedUTF8.h"

#include "foundation/KVector.h"

namespace {

inline bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed modified UTF-8 sequence at p (at most `left` bytes
// readable), or 0 when none starts there. Zero bytes are never part of one.
int modifiedSequenceLength(const unsigned char* p, int64_t left) {
  unsigned char c = p[0];
  if (c == 0) {
    return 0;
  }
  if (c < 0x80) {
    return 1;
  }
  if (c >= 0xC0 && c <= 0xDF) {
    if (left < 2 || !isContinuation(p[1])) {
      return 0;
    }
    // C0 80 is how modified UTF-8 writes U+0000; any other overlong is refused.
    if (c < 0xC2 && !(c == 0xC0 && p[1] == 0x80)) {
      return 0;
    }
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) {
      return 0;
    }
    if (c == 0xE0 && p[1] < 0xA0) {
      return 0;  // overlong
    }
    // Encoded surrogates (ED A0..BF) are legal here: that is how a Java string
    // carries characters above U+FFFF and unpaired surrogates.
    return 3;
  }
  return 0;
}

// Code point of a well-formed four-byte UTF-8 sequence at p, or -1.
int32_t fourByteCodePoint(const unsigned char* p, int64_t left) {
  unsigned char c = p[0];
  if (c < 0xF0 || c > 0xF4 || left < 4) {
    return -1;
  }
  if (!isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3])) {
    return -1;
  }
  int32_t cp = (static_cast<int32_t>(c & 0x07) << 18) | (static_cast<int32_t>(p[1] & 0x3F) << 12) |
               (static_cast<int32_t>(p[2] & 0x3F) << 6) | static_cast<int32_t>(p[3] & 0x3F);
  if (cp < 0x10000 || cp > 0x10FFFF) {
    return -1;
  }
  return cp;
}

char* putThreeBytes(char* out, int32_t unit) {
  *out++ = static_cast<char>(0xE0 | ((unit >> 12) & 0x0F));
  *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
  *out++ = static_cast<char>(0x80 | (unit & 0x3F));
  return out;
}

}  // namespace

bool isModifiedUTF8(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // The terminator is no continuation byte, so a sequence cut short by it
    // fails the continuation test before anything past it is read.
    int64_t left = (p[1] == 0) ? 1 : ((p[2] == 0) ? 2 : 3);
    int n = modifiedSequenceLength(p, left);
    if (n == 0) {
      return false;
    }
    p += n;
  }
  return true;
}

int64_t toModifiedUTF8(const char* bytes, int length, char* op_out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* end = p + (length > 0 ? length : 0);
  char* out = op_out;
  while (p < end) {
    int64_t left = end - p;
    if (*p == 0) {
      *out++ = static_cast<char>(0xC0);
      *out++ = static_cast<char>(0x80);
      ++p;
      continue;
    }
    int n = modifiedSequenceLength(p, left);
    if (n > 0) {
      for (int i = 0; i < n; ++i) {
        *out++ = static_cast<char>(p[i]);
      }
      p += n;
      continue;
    }
    int32_t cp = fourByteCodePoint(p, left);
    if (cp >= 0) {
      int32_t v = cp - 0x10000;
      out = putThreeBytes(out, 0xD800 | (v >> 10));
      out = putThreeBytes(out, 0xDC00 | (v & 0x3FF));
      p += 4;
      continue;
    }
    out = putThreeBytes(out, 0xFFFD);
    ++p;
  }
  *out = 0;
  return out - op_out;
}

KString asModifiedUTF8(const KString& text) {
  if (isModifiedUTF8(text.c_str())) {
    return text;
  }
  KVector<char> buffer(static_cast<int>(modifiedUTF8Capacity(text.length())));
  int64_t length = toModifiedUTF8(text.c_str(), text.length(), buffer.data());
  return KString(buffer.data(), static_cast<int>(length));
}
