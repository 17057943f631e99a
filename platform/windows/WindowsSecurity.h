#ifndef CVP_PLATFORM_WINDOWS_WINDOWSSECURITY_H
#define CVP_PLATFORM_WINDOWS_WINDOWSSECURITY_H

// Access lists for the objects the library creates, written as SDDL texts
// ("D:P(A;;FA;;;<user SID>)"), and the user this process runs as.

#include <windows.h>

#include "foundation/KString.h"

// The security attributes of one creation call, made from an SDDL text and
// freed at the end of the scope. Not inheritable.
class SecurityAttributes {
 public:
  explicit SecurityAttributes(const KString& sddl);
  ~SecurityAttributes();
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;

  // False when the text could not be converted; error() says why.
  bool isValid() const { return myAttributes.lpSecurityDescriptor != nullptr; }
  DWORD error() const { return myError; }
  SECURITY_ATTRIBUTES* get() { return &myAttributes; }

 private:
  SECURITY_ATTRIBUTES myAttributes;
  DWORD myError;
};

// The string form of this process's user SID ("S-1-5-21-..."), empty when it
// cannot be read.
KString currentUserSid();

// Why an access list lets in someone other than the user of userSid: empty
// when it lets in no one else. LocalSystem may be let in, as root is on
// Linux: it is the system itself and can take any object anyway. Entries
// that deny are harmless; an allowing entry for anyone else, inherited only
// (it would let them into what is created inside) or of a kind not read
// here, is refused. A null list (the object has no access control) lets
// everyone in.
KString accessBeyondUser(const ACL* dacl, const KString& userSid);

#endif
