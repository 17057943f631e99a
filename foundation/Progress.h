#ifndef CVP_FOUNDATION_PROGRESS_H
#define CVP_FOUNDATION_PROGRESS_H

// Progress of one snapshot or table write. Percentages only grow: report()
// passes a percentage on only when it is greater than the last one, so each
// value is handled once.
//
// With a connection, each new percentage goes to the agent's Java side as
// one 16-byte record, the only big-endian output of the system:
//   int64 123456789 | int32 100600 | int32 percent (1..99)
// sent whole through a ByteSink, so the front end never loses the framing
// of later records. A failed send is not an error of the snapshot: the
// first failure is logged once and stops further records for this write.
//
// Used by the writing thread only. A capture sends its records under
// ourLock with the application's threads suspended, so a receiver that
// stops reading may hold the records up for kIdleTimeoutMs at most, once.

#include "foundation/AbstractWriter.h"

class Progress {
 public:
  static constexpr long long kRecordMagic = 123456789LL;
  static constexpr int kRecordType = 100600;
  static constexpr int kRecordSize = 16;
  static constexpr int kIdleTimeoutMs = 2000;

  explicit Progress(int connection = 0, int idleTimeoutMs = kIdleTimeoutMs)
      : mySink(connection, ByteSink::kSocket, idleTimeoutMs), myLastPercent(0) {}

  void report(int percent) {
    if (percent > myLastPercent) {
      updateProgressImpl(percent);
      myLastPercent = percent;
    }
  }

  // Logs (debug switch "progress") and sends one record; does not store the
  // value. 0 < percent < 100.
  void updateProgressImpl(int percent);

  int getLastPercent() const { return myLastPercent; }
  // The connection, 0 when there is none or after a failed send.
  int getConnection() const { return mySink.failed() ? 0 : mySink.getFileDescriptor(); }

  // The record for percent, most significant byte first.
  static void encodeRecord(int percent, unsigned char out[kRecordSize]);

 private:
  ByteSink mySink;
  int myLastPercent;
};

#endif
