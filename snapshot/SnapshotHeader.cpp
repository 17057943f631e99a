/*
 * Writes the fixed opening of a snapshot file through the given writer: banner, creator text,
 * database time, a process-wide running snapshot number, the caller's n, a constant -1, the flags,
 * the capture time and the session name.
 */
#include "snapshot/SnapshotHeader.h"

#include <cstring>
#include <ctime>

#include "foundation/AbstractWriter.h"

int ourSnapshotCount = 0;

void writeSnapshotHeader(int64_t databaseTime, const KString& sessionName, AbstractWriter& writer, int64_t flags,
                         int n) {
  // The banner and the address carry no length: a reader takes them by size.
  writer.writeBytes(SnapshotFormat::kBanner, (int)strlen(SnapshotFormat::kBanner));
  writer.writeBytes(SnapshotFormat::kWebAddress, SnapshotFormat::kWebAddressLength);
  writer.writeByte(SnapshotFormat::kBannerEnd);
  writer.writeString(SnapshotFormat::kCreator);
  writer.writeLong(databaseTime);
  // The number is read and then incremented, so the first header of a process carries 0.
  writer.writeInt(ourSnapshotCount++);
  writer.writeInt(n);
  writer.writeLong(-1);
  writer.writeLong(flags);
  // time() gives whole seconds; for example, 5 s is written as 5000.
  writer.writeLong((int64_t)time(nullptr) * 1000);
  writer.writeString(sessionName.c_str());
}
