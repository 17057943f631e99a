#ifndef CVP_PROBES_PROBEARCHIVESEARCH_H
#define CVP_PROBES_PROBEARCHIVESEARCH_H

// Probe classes in a zip or jar element of the probe class path. Entries are
// visited in the archive's own order; an entry is read when it is the class
// file of a remaining name or of one of its nested classes, and its bytes go
// to Probes::createProbeDescriptor. A path that is no readable archive
// contributes nothing.

#include "probes/Probes.h"

// Appends to op_found every remaining name whose own class file the archive
// holds (once per name, however often the archive lists it).
void searchProbeArchive(const KString& path, const KVectorSafe<KString>& remaining, PROBE_STATUS status,
                        ProbeCreationResult* result, KVectorSafe<KString>* op_found);

#endif
