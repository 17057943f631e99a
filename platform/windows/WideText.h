#ifndef CVP_PLATFORM_WINDOWS_WIDETEXT_H
#define CVP_PLATFORM_WINDOWS_WIDETEXT_H

// Text at the Windows system boundary: the library keeps UTF-8 KStrings and
// hands UTF-16 (wchar_t is 2 bytes here) to the wide system calls. Invalid
// input (unpaired surrogates, broken UTF-8 sequences) is converted the way
// the system converts it: each bad piece becomes U+FFFD.

#include "foundation/KString.h"

KString wideToUtf8(const wchar_t* text);
KWString utf8ToWide(const char* text);
inline KWString toWideString(const KString& text) { return utf8ToWide(text.c_str()); }

#endif
