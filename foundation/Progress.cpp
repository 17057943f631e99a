/*
 * Builds and sends snapshot progress records. updateProgressImpl logs (debug switch "progress"),
 * checks the range, and sends the record from encodeRecord through the sink, logging the sink's
 * error text when the put fails.
 */
#include "foundation/Progress.h"

#include <cstdint>

#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"

void Progress::encodeRecord(int percent, unsigned char out[kRecordSize]) {
  uint64_t magic = (uint64_t)kRecordMagic;
  // Most significant byte first: the magic fills bytes 0..7, the type bytes 8..11, the percent
  // bytes 12..15.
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
  // getConnection() gives 0 once the sink has failed, so after the first failure nothing more is
  // sent or logged.
  if (getConnection() == 0) return;
  unsigned char record[kRecordSize];
  encodeRecord(percent, record);
  if (!mySink.put(record, kRecordSize)) {
    char text[300];
    mySink.describeError(text, (int)sizeof(text));
    Logger::message(KString("snapshot progress records stopped: ") + text);
  }
}
