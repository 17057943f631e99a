#ifndef CVP_AGENT_VMCOLLECTOR_H
#define CVP_AGENT_VMCOLLECTOR_H

// What the start-up can tell of the VM's collector from what the VM was
// started with: whether every object the collector frees, and every class
// it unloads, goes in a pause it reports (JVMTI's GarbageCollectionFinish).
// HotSpot's Serial, Parallel and G1 collectors do all such work with the
// application stopped, and the VM picks one of them unless told otherwise.
// ZGC and Shenandoah clear weak references and unload classes while the
// application runs, some of it after a cycle's last reported pause, and
// JVMTI reports stop-the-world collections only: there, a count of the
// reported collections that did not move does not prove that nothing was
// freed since.

#include <initializer_list>

#include "foundation/KString.h"
#include "foundation/KVector.h"

// vmName: "java.vm.name". arguments: the process's command line, the
// program first (Options::myVMArguments). optionTexts: the environment's
// option variables the VM or its launcher reads (JAVA_TOOL_OPTIONS,
// _JAVA_OPTIONS, JDK_JAVA_OPTIONS; null where unset). False
// unless the VM is HotSpot, started by the java launcher, and nothing it
// was given names ZGC or Shenandoah; false too where an option may hide in
// a file (an argument file, a flags or options file), which is not read.
bool collectorFreesOnlyInPauses(const char* vmName, const KVectorSafe<KString>& arguments,
                                std::initializer_list<const char*> optionTexts);

#endif  // CVP_AGENT_VMCOLLECTOR_H
