#ifndef CVP_PROBES_PROBEUNZIP_H
#define CVP_PROBES_PROBEUNZIP_H

// Reading one archive entry through minizip (the systems whose build has it).

#include <minizip/unzip.h>

#include "foundation/KVector.h"

// Appends the uncompressed bytes of entry index (0-based, archive order) of
// the open archive. True when the entry was read to its end without error,
// its checksum held, and exactly size bytes arrived. The size comes from the
// archive: nothing is reserved for it, and reading stops once more bytes
// than that arrived.
bool unzipEntryToVector(unzFile archive, int size, int index, KVector<unsigned char>* op_bytes);

#endif
