#ifndef CVP_FOUNDATION_KASSERT_H
#define CVP_FOUNDATION_KASSERT_H

// Broken invariants of the library. Unlike <cassert>, these checks stay in
// release builds: the library ships optimised, and an index out of range must
// stop the process with a clear report instead of corrupting the profiled
// application's memory. The report names the expression, the source file and
// the line, then the process aborts; nothing goes to the log file.

#ifdef __FILE_NAME__
#define CVP_FILE_NAME __FILE_NAME__
#else
#define CVP_FILE_NAME __FILE__
#endif

[[noreturn]] void kassertFailed(const char* expression, const char* file, int line);

// KASSERT(expr) reports the expression as written.
#define KASSERT(expr) \
  ((expr) ? (void)0 : kassertFailed(#expr, CVP_FILE_NAME, __LINE__))

// KASSERT_TEXT(expr, text) reports a fixed text instead, for the checks whose
// report text is part of the system's established messages.
#define KASSERT_TEXT(expr, text) \
  ((expr) ? (void)0 : kassertFailed(text, CVP_FILE_NAME, __LINE__))

#endif
