#ifndef CVP_PROBES_PROBEPATTERNS_H
#define CVP_PROBES_PROBEPATTERNS_H

// The method patterns of a probe class, "class:method(parameters)": their
// syntax, the normalised form the instrumenter matches, and the plausibility
// checks whose failures are only warnings ('*' is the wildcard everywhere).

#include "probes/ProbeCreationResult.h"
#include "probes/ProbeDescriptor.h"

// Checks one pattern of the probe class named className (dotted, for the
// messages): a syntax error is reported and the pattern skipped (false);
// otherwise its warnings are reported and the pattern is added to descriptor.
bool addCheckedMethodPattern(const KString& className, const KString& pattern, ProbeDescriptor* descriptor,
                             ProbeCreationResult* result);

bool isValidJavaIdentifierPattern(const KString& text);
bool isValidTypeNamePattern(const KString& text);
bool isValidParameterTypePattern(const KString& text);

#endif
