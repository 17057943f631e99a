#include "platform/windows/WideText.h"

#include <windows.h>

#include <cwchar>
#include <memory>

KString wideToUtf8(const wchar_t* text) {
  if (text == nullptr) {
    return KString();
  }
  const size_t units = std::wcslen(text);
  // A UTF-16 unit never needs more than three UTF-8 bytes (a surrogate pair,
  // two units, becomes four), so four per unit always suffices.
  const size_t capacity = units * 4 + 1;
  std::unique_ptr<char[]> buffer(new char[capacity]());
  if (units > 0 && WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), buffer.get(),
                                       static_cast<int>(capacity - 1), nullptr, nullptr) == 0) {
    return KString();
  }
  return KString(buffer.get());
}

KWString utf8ToWide(const char* text) {
  if (text == nullptr || text[0] == 0) {
    return KWString();
  }
  // -1: the count includes the terminating NUL, which is converted too.
  int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (needed <= 0) {
    return KWString();
  }
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[needed]());
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.get(), needed) == 0) {
    return KWString();
  }
  return KWString(buffer.get());
}
