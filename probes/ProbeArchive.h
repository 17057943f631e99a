#ifndef CVP_PROBES_PROBEARCHIVE_H
#define CVP_PROBES_PROBEARCHIVE_H

// One open zip or jar archive of the probe class path, walked entry by entry
// in the archive's own order. The reading itself is the platform's
// (minizip where the system has it: ProbeArchiveLinux.cpp).

#include "foundation/FileUtils.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

class ProbeArchive {
 public:
  // Null when the path is no readable zip archive; op_refusal tells
  // kNotRegularFile (a FIFO, a device, a directory: never read, never
  // waited on) from the rest.
  static ProbeArchive* open(const KString& path, FileRefusal* op_refusal);
  virtual ~ProbeArchive() {}

  // Steps to the next entry (the first one on the first call); false after
  // the last.
  virtual bool nextEntry() = 0;
  // The current entry's stored name ('/' separators) and the uncompressed
  // size the archive declares; false when the archive cannot describe it.
  virtual bool describeEntry(KString* op_name, long long* op_size) = 0;
  // Appends the current entry's uncompressed bytes. True when the entry was
  // read to its end without error, its checksum held, and exactly the
  // declared size arrived. Nothing is reserved for the declared size, and
  // reading stops once more than that arrived.
  virtual bool readEntry(KVector<unsigned char>* op_bytes) = 0;
};

#endif
