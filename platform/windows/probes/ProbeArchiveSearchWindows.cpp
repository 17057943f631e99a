// The Windows build has no minizip: zip and jar elements of the probe class
// path are not read there (directories are), which the log says once.

#include <atomic>

#include "foundation/Logger.h"
#include "probes/ProbeArchiveSearch.h"

void searchProbeArchive(const KString& path, const KVectorSafe<KString>& remaining, PROBE_STATUS status,
                        ProbeCreationResult* result, KVectorSafe<KString>* op_found) {
  (void)remaining;
  (void)status;
  (void)result;
  (void)op_found;
  static std::atomic<bool> ourLogged(false);
  if (!ourLogged.exchange(true)) {
    Logger::message(KString("Probe classes are not read from archives on this system: ") + path);
  }
}
