#include "foundation/Progress.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"

void Progress::encodeRecord(int percent, unsigned char out[kRecordSize]) {
  uint64_t magic = (uint64_t)kRecordMagic;
  for (int i = 0; i < 8; i++) out[i] = (unsigned char)(magic >> (56 - 8 * i));
  uint32_t type = (uint32_t)kRecordType;
  uint32_t p = (uint32_t)percent;
  for (int i = 0; i < 4; i++) {
    out[8 + i] = (unsigned char)(type >> (24 - 8 * i));
    out[12 + i] = (unsigned char)(p >> (24 - 8 * i));
  }
}

void Progress::updateProgressImpl(int percent) {
  if (DebugSwitches::isDebug("progress")) Logger::message(KString("snapshot progress: ") + KString((long)percent));
  KASSERT_TEXT(percent > 0, "percent > 0");
  KASSERT_TEXT(percent < 100, "percent < 100");
  if (myConnection == 0) return;
  unsigned char record[kRecordSize];
  encodeRecord(percent, record);
  int done = 0;
  while (done < kRecordSize) {
    ssize_t n = ::send(myConnection, record + done, (size_t)(kRecordSize - done), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      myConnection = 0;
      return;
    }
    done += (int)n;
  }
}
