#ifndef CVP_ENGINES_VMCOLLECTOR_H
#define CVP_ENGINES_VMCOLLECTOR_H

// Which collector the VM runs, as the VM itself names it: the names of its
// garbage collectors' management beans ("G1 Young Generation", "Copy",
// "PS MarkSweep", "ZGC Cycles", ...). Options do not tell it: the VM picks
// one itself, and a jlink image may carry its own options
// (--add-options=-XX:+UseZGC) that no command line or environment shows.
// CollectionCount.h says what each one's count of collections proves.

#include <jni.h>

#include "foundation/KString.h"
#include "foundation/KVector.h"

class VMCollector {
 public:
  enum class Kind {
    kOther,             // ZGC, Shenandoah, one not known, or the VM did not say
    kSerialOrParallel,  // "Copy" and "MarkSweepCompact", or "PS Scavenge" and "PS MarkSweep"
    kG1,                // "G1 Young Generation", "G1 Old Generation", "G1 Concurrent GC"
  };

  // The kind whose names are all of the names given; kOther for none, or
  // for a name of another collector among them.
  static Kind ofNames(const KVectorSafe<KString>& names);

  // Asks the VM for its collectors' names through java.management's own
  // helper (sun.management.ManagementFactoryHelper), which loads a few
  // dozen classes where the public ManagementFactory loads hundreds (a
  // service loader, streams, lambdas). A module a jlink image left out, a
  // helper a later JDK renamed, any failure, answer kOther. The
  // classes load on the calling thread and run Java code there: only an
  // agent thread of the sampler's, holding no lock, where the application
  // sees neither the classes' rows (an agent thread's make none) nor their
  // time. op_said gets the names, comma-separated, or why there are none,
  // for the log.
  static Kind ask(JNIEnv* jni, KString* op_said);
};

#endif  // CVP_ENGINES_VMCOLLECTOR_H
