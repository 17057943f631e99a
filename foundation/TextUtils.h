#ifndef CVP_FOUNDATION_TEXTUTILS_H
#define CVP_FOUNDATION_TEXTUTILS_H

// Text helpers shared by the subsystems: Java names from signatures, text
// copies, option-value decoding, wildcard matching, big-endian reads from
// byte buffers and locale-independent error texts. Stateless; no locks.
//
// Ownership: k_strdup and unquote return memory of the C library's malloc
// (release with free); classSignature2fqName returns an array made with
// new[] (release with delete[]).

#include <cwchar>

// The Java name of a type signature: "[[I" gives "int[][]",
// "Ljava/lang/String;" gives "java.lang.String".
char* classSignature2fqName(const char* signature);

char* k_strdup(const char* text);
void k_strcpy(char* destination, const char* source);

// 0..15 for a hexadecimal digit of either case, -1 otherwise.
int hexDigitValue(char c);

// "CVPQUOTED" + hex byte pairs decodes to those bytes; anything else (or a
// malformed encoding) comes back as a copy. Null gives null.
constexpr const char kQuotedPrefix[] = "CVPQUOTED";
char* unquote(const char* text);

// '*' matches any run of characters (also none) and is the only special
// character; everything else matches itself, case-sensitively. A null
// pattern matches everything.
bool wildcardMatch(const char* pattern, const char* text);
bool wildcardMatchW(const wchar_t* pattern, const wchar_t* text);

int k_abs(int value);

// Big-endian reads from a byte buffer.
int readInt4(const char* input, int beginIndex);  // signed 32-bit
int readInt2(const char* input, int beginIndex);  // signed 16-bit, sign-extended
int readByte(const char* input, int index);       // 0..255

// A fixed English text for an errno value (so reports do not depend on the
// process's locale), or null for numbers not in the table.
const char* getEnglishErrorMessage(int errorNumber);

#endif
