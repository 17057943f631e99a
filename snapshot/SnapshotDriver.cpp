#include "snapshot/SnapshotDriver.h"

#include <unistd.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/ProfilingSettings.h"
#include "foundation/Logger.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDump.h"
#include "snapshot/SnapshotHeader.h"
#include "snapshot/StorageTail.h"
#include "snapshot/TableWriting.h"

std::atomic<int64_t> ourIndexFileFullLength(0);

namespace {

void writeUserTableDescriptions(DB* db, SnapshotWriter& writer) {
  for (int id = DB::kFirstUserTableId; id < DB::kTableSlots; id++) {
    UserTable* table = db->getUserTable(id);
    if (table == nullptr) continue;
    writer.writeByte(SnapshotFormat::kUserTableRecord);
    writer.writeInt(id);
    writer.writeString(table->getDescription());
  }
}

}  // namespace

int64_t completedSnapshotFlags(int64_t flags) {
  flags |= SnapshotFormat::kFlagAlways;
  if (ourContainsInvocations) flags |= SnapshotFormat::kFlagInvocations;
  return flags;
}

KString writeSnapshot(JNIEnv* jni, DB* db, const SnapshotStorageTail* storage, SnapshotWriter& writer,
                      int progressSocket, const KString& fileName, int64_t flags,
                      InstanceCounting* instanceCounting) {
  ourIndexFileFullLength.store(0);
  bool writeHeap = (flags & SnapshotFormat::kFlagHeapDump) != 0 && db == ourDB;
  bool writeCachedStorage = storage != nullptr;
  KASSERT_TEXT(!(writeHeap && writeCachedStorage), "!(writeHeap && writeCachedStorage)");
  const char* tooLarge = writeCachedStorage ? storage->findArrayPastRecordIndexes() : nullptr;
  if (tooLarge != nullptr) {
    return KString("the object storage is too large for a snapshot file: its array \"") + tooLarge +
           "\" reaches past the file's int indexes";
  }

  Progress progress((flags & SnapshotFormat::kFlagNoProgress) != 0 ? 0 : progressSocket);

  int64_t headerFlags = completedSnapshotFlags(flags);
  writeSnapshotHeader(db->myCreated, db->mySessionName, writer, headerFlags, 4);
  writeUserTableDescriptions(db, writer);
  progress.report(5);

  if (writeCachedStorage) {
    writer.writeByte(SnapshotFormat::kObjectCountRecord);
    writer.writeInt(storage->getStoredObjectCount());
    writer.writeInt(0);  // strings
    writer.writeInt(0);  // allocation records
  }

  if (writeHeap) {
    HeapDump heapDump(jni, writer, instanceCounting);
    KString failure = heapDump.write(fileName, progress);
    // The header announces a dump: a file without all of it is given up,
    // so the tables are not worth writing. The names the dump interned go
    // with the next collection.
    if (!failure.empty()) {
      db->stringPool->collectGarbageStrings();
      return failure;
    }
    writeAllTables(jni, db, writer, 65, 90, &progress, instanceCounting);
    heapDump.commitCounts();
  } else {
    writeAllTables(jni, db, writer, 10, 90, &progress, instanceCounting);
  }

  if (db == ourDB) db->stringPool->collectGarbageStrings();
  if (writeCachedStorage) {
    writer.writeByte(SnapshotFormat::kStorageArraysRecord);
    writer.writeInt(storage->getArrayCount());
    writer.flush();
    // Where the file will end, for the front end's progress bar; the
    // position is taken after the flush, so it counts everything before.
    off_t position = lseek(writer.getFileDescriptor(), 0, SEEK_CUR);
    if (position >= 0) ourIndexFileFullLength.store(int64_t(position) + storage->getArraysSizeOnDisk());
    // A file-backed storage can fail to map a page (std::bad_alloc, which the
    // caller reports): the figure must not outlive the write either way.
    struct ResetFullLength {
      ~ResetFullLength() { ourIndexFileFullLength.store(0); }
    } reset;
    storage->writeArrays(writer);
  }
  progress.report(99);
  return KString();
}
