#ifndef CVP_FOUNDATION_REPLACEABLE_H
#define CVP_FOUNDATION_REPLACEABLE_H

// Marks a definition that another definition in the same link may replace
// (a weak symbol): a native's placeholder until the real one is built, the
// marker keys a test build swaps for its own. The GNU linker for Windows
// (PE/COFF) does not resolve a weak definition from one object for a caller
// in another, so the Windows build defines this empty and links the plain
// definition; nothing may replace it there.
#ifndef CVP_REPLACEABLE
#define CVP_REPLACEABLE __attribute__((weak))
#endif

#endif
