#ifndef CVP_FOUNDATION_MODIFIEDUTF8_H
#define CVP_FOUNDATION_MODIFIEDUTF8_H

// The JVM reads every char* it is handed through JNI (NewStringUTF, FindClass,
// GetMethodID ...) as "modified UTF-8": no zero byte (U+0000 is C0 80), at most
// three bytes per sequence, and characters above U+FFFF as two encoded UTF-16
// surrogates of three bytes each. Bytes that break these rules make HotSpot read
// past the end of the text or build garbage, so texts that come from outside
// (file names, user input, class-file constants) pass through here first.

// True when the zero-terminated text is well-formed modified UTF-8. Overlong
// forms other than C0 80 and four-byte sequences count as not well-formed.
bool isModifiedUTF8(const char* text);

#include <cstdint>

#include "foundation/KString.h"

// Largest output toModifiedUTF8 can produce for `length` input bytes, terminator
// included: every input byte becomes at most three output bytes, which for a
// long text is more than 32 bits hold.
inline int64_t modifiedUTF8Capacity(int length) {
  return 3 * static_cast<int64_t>(length) + 1;
}

// Writes the modified UTF-8 form of bytes[0, length) to op_out, which must hold
// modifiedUTF8Capacity(length) bytes, and terminates it. A zero byte becomes
// C0 80, a valid four-byte UTF-8 sequence becomes its surrogate pair, and every
// byte that starts no valid sequence becomes U+FFFD (EF BF BD). Returns the
// number of bytes written before the terminator.
int64_t toModifiedUTF8(const char* bytes, int length, char* op_out);

// text as modified UTF-8, converted as by toModifiedUTF8 (text itself when
// it is well-formed already): for bytes from the file system or the
// command line that go where only modified UTF-8 belongs, such as the
// database's strings.
KString asModifiedUTF8(const KString& text);

#endif
