#ifndef CVP_PROBES_PROBES_H
#define CVP_PROBES_PROBES_H

// The probe registry: the probes in force in this VM, where probe classes
// are looked up by name, and the names of the built-in probes.
//
// Locking: the class-load hook reads ourProbeDescriptors under ourLock, so
// every change of the list or of a descriptor's status, and every delete of
// a descriptor, happens under ourLock too. No Java code runs while ourLock
// is held here (a class loading on another thread may hold a loader's lock
// while it waits for ourLock in the hook).

#include <jni.h>

#include "probes/ProbeCreationResult.h"
#include "probes/ProbeDescriptor.h"

class Probes {
 public:
  // The eight built-in probe classes, fully qualified, followed by nullptr.
  // The OSGi support probe is not one of them: the option parser adds it
  // separately so that "builtinprobes=none" does not remove it.
  static const char* const ourBuiltInProbes[];

  // Registered descriptors in registration order (a replacement goes last).
  static KVector<ProbeDescriptor*>& ourProbeDescriptors;
  // Directories and zip/jar archives searched for probe classes by name:
  // the agent's class archive first, then the boot and system elements of
  // the options, then what addProbePaths appends at run time.
  static KVectorSafe<KString>& ourProbeClassPathElements;

  // False, logged, for a path that names something other than a directory
  // or a regular file (a FIFO, a device): it holds no classes, and a class
  // loader that searches it, or an open of it, can wait for ever. A path
  // that names nothing yet is accepted. Asked before a path joins the class
  // path or the VM's class loader search.
  static bool acceptsClassPathElement(const KString& path);

  // Finds each named class (and its nested classes) along the probe class
  // path and creates descriptors from them into result.
  static void createProbeDescriptors(const KVectorSafe<KString>* classNames, PROBE_STATUS status,
                                     ProbeCreationResult* result);
  // Reads one probe class file (untrusted bytes; null ones count as
  // unreadable) into result.
  static void createProbeDescriptor(const KVector<unsigned char>* classBytes, PROBE_STATUS status,
                                    ProbeCreationResult* result);

  static void addProbes(ProbeCreationResult* result);
  // True when loaded classes must be retransformed.
  static bool removeProbes(const KString& className, KVectorSafe<KString>* op_removed);
  static void retransformClassesForChangedProbes(JNIEnv* jni, const KString& reason);
  // kind 0: built-in probes not registered; kind 1: top-level names of the
  // active registered probes; other kinds: nothing.
  static void getTopProbeClasses(KVectorSafe<KString>* op_classes, int kind);
};

#endif
