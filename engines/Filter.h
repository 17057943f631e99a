#ifndef CVP_ENGINES_FILTER_H
#define CVP_ENGINES_FILTER_H

// Method filters: for every known method, whether it is filtered (CPU
// tracing keeps its calls out of the call tree), measured by the wall clock,
// or a wait method. The verdicts are cached as flags of each MethodRecord
// (2 filtered, 4 wall-time, 0x20 wait), so the engines never match patterns
// at sampling or tracing time.
//
// The filters are rebuilt from two texts each time CPU profiling starts: the
// filter text (one pattern per line, "+" for include lines, "#" comments)
// and the wall-time text ("class [method [signature]]" per line). Eight
// blocking methods are always wait methods.
//
// Locking: reloadFilters and applyFilters run under ourLock; the file
// readers take no lock and touch no shared state.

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

  // True when the record's class name, method name and signature all match.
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

  char* myClassNamePattern;
  char* myMethodNamePattern;
  char* mySignaturePattern;
  int myType;
};

// One line of a filter text, as a filter of the given type; null (logged)
// when the line does not hold one to three blank-separated tokens.
Filter* parseFilter(const KString& line, int type);

#endif
