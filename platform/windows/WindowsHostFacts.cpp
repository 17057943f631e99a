/*
 * Turns raw Windows readings into host ids, argument lists, system names, version text and
 * nanoseconds, with no system calls of its own. Callers pass in the readings, so any value can be
 * checked in isolation. The functions share no state and need no order of calls.
 */
#include "platform/windows/WindowsHostFacts.h"

namespace WindowsHostFacts {

// The six node bytes are read big-endian into at most 48 bits: bytes 00 11 22 33 44 55 give
// 0x001122334455.
uint64_t hostIdFromUuidNode(const unsigned char uuid[16], bool uuidMade) {
  if (!uuidMade) {
    return 0xCAFEBABEu;
  }
  uint64_t value = 0;
  for (int i = 10; i < 16; i++) {
    value = (value << 8) | uuid[i];
  }
  return value;
}

// Both hashes multiply by 31 and wrap modulo 2^32. The result is h1 shifted left 16 plus the low
// 16 bits of h1 XOR h2. For the name "A" (h1 = 65) and host text "1" (h2 = 49), 65 XOR 49 = 112,
// so the result is 65 * 65536 + 112 = 4259952.
uint64_t hostId2(const wchar_t* computerName, const char* hostIdText) {
  uint32_t h1 = 0;
  for (const wchar_t* c = computerName; c != nullptr && *c != 0; c++) {
    h1 = h1 * 31u + static_cast<uint16_t>(*c);
  }
  // The bytes count as signed, as a Java byte would; digits are all below
  // 0x80, so this matters only for texts a caller makes up.
  uint32_t h2 = 0;
  for (const char* b = hostIdText; b != nullptr && *b != 0; b++) {
    h2 = h2 * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*b)));
  }
  return (static_cast<uint64_t>(h1) << 16) + ((h1 ^ h2) & 0xFFFFu);
}

// Only the space character separates arguments; a tab stays inside a token. Tracing a "b c"d gives
// "a" and then "b cd", and "" alone gives no argument, because flush skips an empty token.
void splitCommandLine(const char* line, KVectorSafe<KString>* op_arguments) {
  KVector<char> token(64);
  bool quoted = false;
  // The NUL that flush appends lets token.data() be read as C text; clear then reuses the buffer
  // for the next token.
  auto flush = [&]() {
    if (token.size() > 0) {
      token.add(0);
      op_arguments->add(KString(token.data()));
      token.clear();
    }
  };
  for (const char* p = line; p != nullptr && *p != 0; p++) {
    if (quoted) {
      if (*p == '"') {
        quoted = false;
      } else {
        token.add(*p);
      }
    } else if (*p == ' ') {
      flush();
    } else if (*p == '"') {
      quoted = true;
    } else {
      token.add(*p);
    }
  }
  flush();
}

// Only platform id 2 reaches the version checks. Any major above 6, and 6.2 or later, falls to
// "Windows NT (unknown)". For example, 6.1 with product type 3 gives "Windows Server 2008 R2".
const char* operatingSystemName(unsigned platformId, unsigned major, unsigned minor, unsigned productType,
                                unsigned architecture) {
  const bool workstation = productType == 1;
  switch (platformId) {
    case 0:
      return "Windows 3.1";
    case 1:
      return "Windows 9x";
    case 2:
      break;
    default:
      return "Windows (unknown)";
  }
  if (major < 5) {
    return "Windows NT";
  }
  if (major == 5) {
    switch (minor) {
      case 0:
        return "Windows 2000";
      case 1:
        return "Windows XP";
      case 2:
        return workstation && architecture == 9 ? "Windows XP (64-bit)" : "Windows 2003";
      default:
        return "Windows NT (unknown)";
    }
  }
  if (major == 6 && minor <= 1) {
    if (minor == 0) {
      return workstation ? "Windows Vista" : "Windows Server 2008";
    }
    return workstation ? "Windows 7" : "Windows Server 2008 R2";
  }
  return "Windows NT (unknown)";
}

KString versionText(unsigned major, unsigned minor) {
  return KString(static_cast<int64_t>(major)) + "." + KString(static_cast<int64_t>(minor));
}

// A negative counter or a frequency of zero or less gives -1. With counter 25000000 at frequency
// 10000000, seconds is 2 and rest is 5000000, so the result is 2000000000 + 500000000 = 2500000000
// ns.
int64_t counterToNs(int64_t counter, int64_t frequency) {
  if (frequency <= 0 || counter < 0) {
    return -1;
  }
  const int64_t seconds = counter / frequency;
  const int64_t rest = counter % frequency;
  // rest < frequency (at most a few GHz), so rest * 1e9 stays below 2^63.
  return seconds * 1000000000LL + rest * 1000000000LL / frequency;
}

}  // namespace WindowsHostFacts
