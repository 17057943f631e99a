#ifndef CVP_ENGINES_FILTER_H
#define CVP_ENGINES_FILTER_H

// Method filters decide, per method, whether CPU tracing leaves its calls
// out of the call tree, whether it is timed by the wall clock, and whether
// it is a wait method (its time is idle time). Pattern matching is far too
// slow for a sampling pass, so each method is matched once and the answers
// stay in its MethodRecord flags (2 filtered, 4 wall-time, 0x20 wait).
//
// Every start of CPU profiling rebuilds the filters from the filter text
// (a pattern per line, "+" marks an include, "#" a comment) and the
// wall-time text ("class [method [signature]]" per line), then matches every
// known method again. The blocking methods of the class libraries are wait
// methods whatever the texts say.
//
// Locking: reloadFilters and applyFilters run under ourLock; reading the
// filter files needs none, as it touches nothing shared.

#include <cstdint>

#include "foundation/KString.h"
#include "foundation/KVector.h"

struct MethodRecord;

class Filter {
 public:
  enum Type { kWallTime = 1, kExclude = 2, kInclude = 3, kWait = 4 };

  // Patterns are owned copies, or null where any text matches.
  Filter(const char* classNamePattern, const char* methodNamePattern, const char* signaturePattern, int type);
  ~Filter();

  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // All three patterns must match (a null pattern matches anything).
  bool accept(const MethodRecord* record) const;

  // The filter text: the file at path, else (no path) the home-directory
  // file "/.cvp/config/.filters"; the built-in text when it cannot be read.
  static KString readFilterSpecFromFile(const char* path);
  // The same for the wall-time text and "/.cvp/config/.walltime".
  static KString readWallTimeSpecFromFile(const char* path);

  // Replaces every filter and re-applies them to every method record.
  static void reloadFilters(const KString& filterText, const KString& wallTimeText);
  // Recomputes flags 2, 4 and 0x20 of one record; restamps it only when
  // they changed.
  static void applyFilters(MethodRecord* record);

  static const char* const ourBuiltInFilterText;
  static const char* const ourBuiltInWallTimeText;

  static KVector<Filter*>& ourFilters;
  static bool ourWithInclusiveFilters;
  // One more at each reload: what was concluded from the flags of a
  // generation holds while it lasts.
  static uint32_t ourGeneration;

  char* myClassNamePattern;
  char* myMethodNamePattern;
  char* mySignaturePattern;
  int myType;
};

// One line of a filter text, as a filter of the given type; null (logged)
// when the line does not hold one to three blank-separated tokens.
Filter* parseFilter(const KString& line, int type);

#endif
