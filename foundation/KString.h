#ifndef CVP_FOUNDATION_KSTRING_H
#define CVP_FOUNDATION_KSTRING_H

// KStringImpl<C>: the library's one owning string. The buffer is never null
// (an empty string owns a one-element array holding the terminator), no
// length is stored (every length is a scan), characters compare as signed
// values of C, and misuse (a null text, a range outside the string) is a
// broken invariant reported by assertion; nothing returns an error code.
//
// KString (char) carries every narrow text: names, options, paths, log lines.
// KWString (wchar_t) exists for wide paths.
//
// Strings are kept in KVectorSafe<KString>, never in a plain KVector, whose
// bytewise growth would leave two strings sharing one array.

#include <cctype>
#include <cwctype>
#include <type_traits>

#include "foundation/KAssert.h"
#include "foundation/KVector.h"

template <typename C>
class KStringImpl {
 public:
  KStringImpl() : myChars(new C[1]) { myChars[0] = 0; }

  KStringImpl(const C* s) : myChars(nullptr) {  // NOLINT: implicit by design, texts convert freely
    KASSERT_TEXT(s != nullptr, "s != NULL");
    int len = _length(s);
    myChars = new C[len + 1];
    _copy(myChars, s);
  }

  KStringImpl(const C* s, int length) : myChars(nullptr) {
    KASSERT_TEXT(s != nullptr, "s != NULL");
    KASSERT(_length(s) >= length);
    int len = length > 0 ? length : 0;
    myChars = new C[len + 1];
    _copy(myChars, s, 0, len);
    myChars[len] = 0;
  }

  // The characters of s at positions begin (inclusive) to end (exclusive).
  KStringImpl(const C* s, int begin, int end) : myChars(nullptr) {
    KASSERT_TEXT(s != nullptr, "s != NULL");
    int len = end > begin ? end - begin : 0;
    myChars = new C[len + 1];
    _copy(myChars, s, begin, end);
    myChars[len] = 0;
  }

  // The decimal text of an integral value ("-120", "0"); the smallest long
  // gives its exact text. Explicit so that a literal 0 never turns into a
  // string by accident; the template form wins over the text constructor.
  template <typename N, typename std::enable_if<std::is_integral<N>::value && !std::is_same<N, C>::value &&
                                                    !std::is_same<N, bool>::value,
                                                int>::type = 0>
  explicit KStringImpl(N value) : myChars(nullptr) {
    // 20 digits hold 2^64; one more for the sign.
    C digits[24];
    int count = 0;
    bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
      digits[count++] = static_cast<C>('0' + static_cast<int>(magnitude % 10));
      magnitude /= 10;
    } while (magnitude != 0);
    if (negative) {
      digits[count++] = '-';
    }
    myChars = new C[count + 1];
    for (int i = 0; i < count; i++) {
      myChars[i] = digits[count - 1 - i];
    }
    myChars[count] = 0;
  }

  // Concatenation constructor: part1 followed by part2.
  KStringImpl(const C* part1, const C* part2) : myChars(nullptr) {
    KASSERT(part1);
    KASSERT(part2);
    int len1 = _length(part1);
    int len2 = _length(part2);
    myChars = new C[len1 + len2 + 1];
    _copy(myChars, part1);
    _copy(myChars + len1, part2);
  }

  KStringImpl(const KStringImpl& other) : myChars(nullptr) {
    int len = _length(other.myChars);
    myChars = new C[len + 1];
    _copy(myChars, other.myChars);
  }

  KStringImpl& operator=(const KStringImpl& other) {
    if (this != &other) {
      int len = _length(other.myChars);
      C* chars = new C[len + 1];
      _copy(chars, other.myChars);
      delete[] myChars;
      myChars = chars;
    }
    return *this;
  }

  ~KStringImpl() { delete[] myChars; }

  // ---- static helpers on any zero-terminated array ----

  static int _length(const C* s) {
    int len = 0;
    while (s[len] != 0) {
      len++;
    }
    return len;
  }

  static void _copy(C* dst, const C* src) {
    int i = 0;
    while ((dst[i] = src[i]) != 0) {
      i++;
    }
  }

  // Copies src[begin..end) to dst[0..); writes no terminator.
  static void _copy(C* dst, const C* src, int begin, int end) {
    for (int i = begin; i < end; i++) {
      dst[i - begin] = src[i];
    }
  }

  static int compare(const C* s1, const C* s2) {
    using S = typename std::make_signed<C>::type;
    for (int i = 0;; i++) {
      S c1 = static_cast<S>(s1[i]);
      S c2 = static_cast<S>(s2[i]);
      if (c1 < c2) {
        return -1;
      }
      if (c1 > c2) {
        return 1;
      }
      if (c1 == 0) {
        return 0;
      }
    }
  }

  static bool startsWith(const C* source, const C* prefix) {
    KASSERT(source);
    KASSERT(prefix);
    for (int i = 0; prefix[i] != 0; i++) {
      if (source[i] != prefix[i]) {
        return false;
      }
    }
    return true;
  }

  static bool endsWith(const C* source, const C* suffix) {
    KASSERT(source);
    int sourceLength = _length(source);
    int suffixLength = _length(suffix);
    if (suffixLength > sourceLength) {
      return false;
    }
    return startsWith(source + sourceLength - suffixLength, suffix);
  }

  static int _indexOf(const C* source, int sourceCount, const C* target, int targetCount) {
    if (sourceCount <= 0) {
      return targetCount == 0 ? sourceCount : -1;
    }
    if (targetCount == 0) {
      return 0;
    }
    C first = target[0];
    int max = sourceCount - targetCount;
    for (int i = 0; i <= max; i++) {
      if (source[i] != first) {
        continue;
      }
      int j = 1;
      while (j < targetCount && source[i + j] == target[j]) {
        j++;
      }
      if (j == targetCount) {
        return i;
      }
    }
    return -1;
  }

  // Exactly hexDigits upper-case digits of the lowest 4*hexDigits bits of
  // the value's two's-complement form: hex(255, 4) is "00FF".
  static KStringImpl hex(long long value, int hexDigits) {
    KASSERT(hexDigits > 0);
    KASSERT(hexDigits <= 16);
    static const char theDigits[] = "0123456789ABCDEF";
    C buffer[17];
    unsigned long long bits = static_cast<unsigned long long>(value);
    for (int i = hexDigits - 1; i >= 0; i--) {
      buffer[i] = static_cast<C>(theDigits[bits & 0xF]);
      bits >>= 4;
    }
    buffer[hexDigits] = 0;
    return KStringImpl(buffer);
  }

  static KStringImpl concat(const C* s1, const C* s2) {
    KASSERT(s1);
    KASSERT(s2);
    return KStringImpl(s1, s2);
  }

  // ---- members ----

  int length() const { return _length(myChars); }
  const C* c_str() const { return myChars; }
  bool empty() const { return myChars[0] == 0; }

  bool startsWith(const C* prefix) const {
    KASSERT(prefix);
    return startsWith(myChars, prefix);
  }

  bool endsWith(const C* suffix) const { return endsWith(myChars, suffix); }

  int indexOf(C c1, C c2) const {
    for (int i = 0; myChars[i] != 0; i++) {
      if (myChars[i] == c1 || myChars[i] == c2) {
        return i;
      }
    }
    return -1;
  }

  int indexOf(C c) const { return indexOf(c, c); }

  int lastIndexOf(C c) const {
    int result = -1;
    for (int i = 0; myChars[i] != 0; i++) {
      if (myChars[i] == c) {
        result = i;
      }
    }
    return result;
  }

  KStringImpl substring(int beginIndex, int endIndex) const {
    int len = length();
    KASSERT(beginIndex >= 0);
    KASSERT(beginIndex <= endIndex);
    KASSERT(endIndex <= len);
    return KStringImpl(myChars, beginIndex, endIndex);
  }

  KStringImpl substring(int beginIndex) const { return substring(beginIndex, length()); }

  KStringImpl& replace(C from, C to) {
    for (int i = 0; myChars[i] != 0; i++) {
      if (myChars[i] == from) {
        myChars[i] = to;
      }
    }
    return *this;
  }

  KStringImpl& toLowerCase() {
    for (int i = 0; myChars[i] != 0; i++) {
      myChars[i] = lower(myChars[i]);
    }
    return *this;
  }

  // Without leading and trailing characters of codes 1 to 32 (taken as
  // signed, so bytes from 0x80 up are never blank).
  KStringImpl trim() const {
    int len = length();
    int begin = 0;
    while (begin < len && isBlank(myChars[begin])) {
      begin++;
    }
    int end = len;
    while (end > begin && isBlank(myChars[end - 1])) {
      end--;
    }
    return substring(begin, end);
  }

  // Appends the non-empty tokens between delimiter characters to out; out
  // is not cleared first. An empty delimiter set appends the whole string.
  void split(const C* delimiters, KVectorSafe<KStringImpl>& out) const {
    int len = length();
    int start = 0;
    for (int i = 0; i < len; i++) {
      if (isDelimiter(myChars[i], delimiters)) {
        if (start < i) {
          out.add(KStringImpl(myChars, start, i));
        }
        start = i + 1;
      } else if (i == len - 1) {
        out.add(KStringImpl(myChars, start, i + 1));
      }
    }
  }

  bool operator==(const C* second) const {
    KASSERT(second);
    return compare(myChars, second) == 0;
  }
  bool operator==(const KStringImpl& other) const { return compare(myChars, other.myChars) == 0; }
  bool operator!=(const C* second) const { return !(*this == second); }
  bool operator!=(const KStringImpl& other) const { return !(*this == other); }

  KStringImpl operator+(const C* second) const {
    KASSERT(second);
    return KStringImpl(myChars, second);
  }

  KStringImpl operator+(const KStringImpl& other) const { return KStringImpl(myChars, other.myChars); }

  template <typename N, typename std::enable_if<std::is_integral<N>::value && !std::is_same<N, C>::value &&
                                                    !std::is_same<N, bool>::value,
                                                int>::type = 0>
  KStringImpl operator+(N value) const {
    return *this + KStringImpl(value);
  }

  friend KStringImpl operator+(const C* s1, const KStringImpl& s2) {
    KASSERT(s1);
    return KStringImpl(s1, s2.myChars);
  }

  template <typename X>
  KStringImpl& operator+=(const X& other) {
    *this = *this + other;
    return *this;
  }

 private:
  static bool isBlank(C c) {
    using S = typename std::make_signed<C>::type;
    S v = static_cast<S>(c);
    return v >= 1 && v <= 32;
  }

  static bool isDelimiter(C c, const C* delimiters) {
    for (int i = 0; delimiters[i] != 0; i++) {
      if (delimiters[i] == c) {
        return true;
      }
    }
    return false;
  }

  static char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
  static wchar_t lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); }

  C* myChars;
};

typedef KStringImpl<char> KString;
typedef KStringImpl<wchar_t> KWString;

#endif
