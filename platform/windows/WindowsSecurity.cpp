/*
 * Builds security attributes from SDDL text and owns their descriptor until destruction. It also
 * reads the process user's SID as text, and tests whether an access list admits anyone other than
 * that user or LocalSystem. accessBeyondUser returns empty text when nothing goes further;
 * otherwise it describes the first entry that does. The SID helpers free whatever the conversion
 * calls allocated.
 */
#include "platform/windows/WindowsSecurity.h"

#include <sddl.h>

#include <memory>

#include "platform/windows/WideText.h"

// When conversion fails, the error is kept and the descriptor stays null, so the attributes carry
// no descriptor. bInheritHandle FALSE keeps handles created with these attributes out of child
// processes.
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

// The descriptor comes from ConvertStringSecurityDescriptorToSecurityDescriptorW, whose allocation
// LocalFree releases.
SecurityAttributes::~SecurityAttributes() {
  if (myAttributes.lpSecurityDescriptor != nullptr) {
    LocalFree(myAttributes.lpSecurityDescriptor);
  }
}

// Returns empty text when the token cannot be opened, when the size query reports zero, or when
// the SID cannot be read or converted. The token handle is closed on every path after it opens.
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

namespace {

// A SID converted from its string form, freed at the end of the scope.
class SidFromText {
 public:
  // On failure get() yields null, which accessBeyondUser reports as an unreadable user.
  explicit SidFromText(const KString& text) : mySid(nullptr) {
    if (!ConvertStringSidToSidW(toWideString(text).c_str(), &mySid)) {
      mySid = nullptr;
    }
  }
  ~SidFromText() {
    if (mySid != nullptr) {
      LocalFree(mySid);
    }
  }
  SidFromText(const SidFromText&) = delete;
  SidFromText& operator=(const SidFromText&) = delete;
  PSID get() const { return mySid; }

 private:
  PSID mySid;
};

// Used only for message text, so a SID that cannot be converted still gives a readable phrase.
KString sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) {
    return KString("an unreadable SID");
  }
  KString result = wideToUtf8(text);
  LocalFree(text);
  return result;
}

// Deny entries can only narrow access, so they never let anyone beyond the user in.
bool deniesOnly(BYTE type) {
  return type == ACCESS_DENIED_ACE_TYPE || type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         type == ACCESS_DENIED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

// Any entry type other than a plain allow or one of the four deny types is reported rather than
// judged. An allow entry for Everyone gives "its access list lets S-1-1-0 in". A list with only
// the user's and LocalSystem's allow entries gives empty text.
KString accessBeyondUser(const ACL* dacl, const KString& userSid) {
  if (dacl == nullptr) {
    return KString("it has no access list, which lets everyone in");
  }
  const SidFromText user(userSid);
  if (user.get() == nullptr) {
    return KString("the user ") + userSid + " cannot be read as a SID";
  }
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) {
      return KString("its access list cannot be read");
    }
    const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
    if (deniesOnly(header->AceType)) {
      continue;
    }
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      return KString("its access list has an entry of type ") + static_cast<int>(header->AceType);
    }
    // The SID is stored inline in the entry, starting at SidStart, so that field's address is the
    // SID itself.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(sid, user.get()) && !IsWellKnownSid(sid, WinLocalSystemSid)) {
      return KString("its access list lets ") + sidText(sid) + " in";
    }
  }
  return KString("");
}
