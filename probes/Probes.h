#ifndef CVP_PROBES_PROBES_H
#define CVP_PROBES_PROBES_H

// The probe registry. For now it holds the names of the built-in probe classes,
// which the option parser registers at start-up unless told otherwise.
class Probes {
public:
  // The eight built-in probe classes, fully qualified, followed by nullptr.
  // The OSGi support probe is not one of them: the option parser adds it
  // separately so that "builtinprobes=none" does not remove it.
  static const char* const ourBuiltInProbes[];
};

#endif
