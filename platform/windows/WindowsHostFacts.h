#ifndef CVP_PLATFORM_WINDOWS_WINDOWSHOSTFACTS_H
#define CVP_PLATFORM_WINDOWS_WINDOWSHOSTFACTS_H

// The rules of the Windows host services, apart from the system calls that
// feed them, so that tests can hand in any reading.

#include <cstdint>

#include "foundation/KString.h"
#include "foundation/KVector.h"

namespace WindowsHostFacts {

// The host id from a UUID's bytes 10..15 (its node field), byte 10 the most
// significant; 0xCAFEBABE when no sequential UUID could be made.
uint64_t hostIdFromUuidNode(const unsigned char uuid[16], bool uuidMade);

// The second host id from the computer name (UTF-16 units) and the first
// host id's text.
uint64_t hostId2(const wchar_t* computerName, const char* hostIdText);

// Splits a command line (UTF-8) the way the agent reads its own: blanks
// separate, double quotes group and are dropped, no escapes, and empty
// tokens are not arguments.
void splitCommandLine(const char* line, KVectorSafe<KString>* op_arguments);

// The system's name from its version facts (productType 1: workstation;
// architecture 9: AMD64).
const char* operatingSystemName(unsigned platformId, unsigned major, unsigned minor, unsigned productType,
                                unsigned architecture);

// "major.minor", from the integers themselves: a version must never pass
// through a floating-point number (10.0 and 10.00 are one double, 6.10 and
// 6.1 too).
KString versionText(unsigned major, unsigned minor);

// Nanoseconds of a performance-counter reading, in integer arithmetic: the
// whole seconds and the rest are scaled apart so that neither overflows nor
// loses digits, however long the machine has been up.
int64_t counterToNs(int64_t counter, int64_t frequency);

}  // namespace WindowsHostFacts

#endif
