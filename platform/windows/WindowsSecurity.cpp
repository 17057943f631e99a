#include "platform/windows/WindowsSecurity.h"

#include <sddl.h>

#include <memory>

#include "platform/windows/WideText.h"

SecurityAttributes::SecurityAttributes(const KString& sddl) : myAttributes(), myError(ERROR_SUCCESS) {
  myAttributes.nLength = sizeof(myAttributes);
  myAttributes.bInheritHandle = FALSE;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(toWideString(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    myError = GetLastError();
    descriptor = nullptr;
  }
  myAttributes.lpSecurityDescriptor = descriptor;
}

SecurityAttributes::~SecurityAttributes() {
  if (myAttributes.lpSecurityDescriptor != nullptr) {
    LocalFree(myAttributes.lpSecurityDescriptor);
  }
}

KString currentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return KString("");
  }
  KString result;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);  // fails, telling the size
  if (size > 0) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
    wchar_t* text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
      result = wideToUtf8(text);
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return result;
}
