/*
 * Classifies the VM from its system property texts: vendor flags by prefix, Java 5 JRockit by a
 * version substring, and an IBM build's age against a date picked by session name. A null text
 * never matches.
 */
#include "agent/VMVendor.h"

#include <cstring>

namespace {

// A null text is false, and an empty prefix matches any other text.
bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

VMVendorFlags classifyVMVendor(const char* vendor, const char* vmName) {
  VMVendorFlags flags;
  flags.myIsIBM = startsWith(vendor, "IBM");
  flags.myIsMac = startsWith(vendor, "Apple");
  flags.myIsJRockit = startsWith(vendor, "BEA") ||
                      (startsWith(vendor, "Oracle") && vmName != nullptr && std::strstr(vmName, "JRockit") != nullptr);
  return flags;
}

bool isJava5JRockit(const char* vmVersion) {
  return vmVersion != nullptr && std::strstr(vmVersion, "1.5.0") != nullptr;
}

const char* minimumIBMBuildDate(const char* sessionName) {
  return sessionName != nullptr && std::strcmp(sessionName, "WebSphere") == 0 ? "20080816" : "20081105";
}

bool isUnsupportedIBMBuild(const char* vmInfo, const char* sessionName) {
  const char* minimum = minimumIBMBuildDate(sessionName);
  // A null info counts as empty, which sorts below either date and so is unsupported.
  const char* info = vmInfo != nullptr ? vmInfo : "";
  // Byte by byte with signed chars, like the platform strcmp the check was
  // written for (glibc compares unsigned; the two agree on ASCII).
  for (;; ++info, ++minimum) {
    signed char a = static_cast<signed char>(*info);
    signed char b = static_cast<signed char>(*minimum);
    if (a != b) {
      // The first differing byte decides: "20080101" against "20081105" differs at '0' < '1', so
      // older; an info that merely extends the date compares its byte with the terminator and is
      // supported.
      return a < b;
    }
    if (a == 0) {
      return false;
    }
  }
}
