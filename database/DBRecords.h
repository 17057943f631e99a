#ifndef CVP_DATABASE_DBRECORDS_H
#define CVP_DATABASE_DBRECORDS_H

// The records of the 19 built-in tables.
//
// Every record begins with `stamp`: 0 absent (never written by a table
// write, invisible to non-creating lookups), s > 0 last changed at database
// stamp s, -s deleted at stamp s. `...Sid` fields are string ids (0 = no
// string); `trn` a thread's running number; frame fields ids of the "frame"
// table.
//
// Serialised form of a row (table writing): int row id, int stamp, then the
// fields below in declaration order, ints as 4 bytes and i64 as 8 bytes,
// least significant byte first; the string body as a length-prefixed string.
// writeRecord writes the fields after the stamp, to an AbstractWriter or to
// any sink with the same write operations (table writing also measures rows
// with it and writes fixed-size rows into claimed buffer space). The in-memory layout (natural
// alignment) matters only for the allocation figures of the statistics.

#include <cstdint>

#include "foundation/AbstractWriter.h"

struct StringRecord {
  int stamp = 0;
  char* body = nullptr;  // owned by the string pool, not by the table
  template <typename W>
  void writeRecord(W& w) const { w.writeString(body); }
};

struct ThreadRecord {
  int stamp = 0;
  int nameSid = 0;
  int groupSid = 0;
  int indexForTFI = 0;
  int trn = 0;
  int64_t nativeId = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(nameSid);
    w.writeInt(groupSid);
    w.writeInt(indexForTFI);
    w.writeInt(trn);
    w.writeLong(nativeId);
  }
};

struct MethodRecord {
  int stamp = 0;
  int nameSid = 0;
  int signatureSid = 0;
  int classSid = 0;
  int flags = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(nameSid);
    w.writeInt(signatureSid);
    w.writeInt(classSid);
    w.writeInt(flags);
  }
};

struct ThreadFrameRecord {
  int stamp = 0;
  int indexForTFI = 0;
  int frame = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(indexForTFI);
    w.writeInt(frame);
  }
};

struct J2EERecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int textSid = 0;
  int type = 0;
  int64_t time = 0;
  int64_t count = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(trn);
    w.writeInt(frame);
    w.writeInt(textSid);
    w.writeInt(type);
    w.writeLong(time);
    w.writeLong(count);
  }
};

struct MonitorRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int ownerTrn = 0;
  int classSid = 0;
  int64_t time = 0;
  int64_t count = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(trn);
    w.writeInt(frame);
    w.writeInt(ownerTrn);
    w.writeInt(classSid);
    w.writeLong(time);
    w.writeLong(count);
  }
};

struct CPUProfilingRecord {
  int stamp = 0;
  int64_t time = 0;
  int64_t count = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeLong(time);
    w.writeLong(count);
  }
};

struct InstanceCountsRecord {
  int stamp = 0;
  int classSid = 0;
  int count = 0;
  int64_t bytes = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(classSid);
    w.writeInt(count);
    w.writeLong(bytes);
  }
};

// The call tree's node; -1 means no parent / child / sibling.
struct FrameRecord {
  int stamp = 0;
  int parent = -1;
  int method = 0;
  int firstChild = -1;
  int nextSibling = -1;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(parent);
    w.writeInt(method);
    w.writeInt(firstChild);
    w.writeInt(nextSibling);
  }
};

// Row id = table id; the stamp is the database stamp of the table's last
// clearing.
struct TableGenerationRecord {
  int stamp = 0;
  template <typename W>
  void writeRecord(W&) const {}
};

struct SnapshotRecord {
  int stamp = 0;
  int textSid = 0;
  int64_t value = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(textSid);
    w.writeLong(value);
  }
};

struct AllocInfoRecord {
  int stamp = 0;
  int64_t count = 0;
  int64_t bytes = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeLong(count);
    w.writeLong(bytes);
  }
};

// One tagged object of the object enumerator. Has no serialised form: the
// table is never chosen for writing, and a write of it yields an empty table
// (see DBTable::writeTable).
struct AllocatorRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int objectIndex = 0;
  template <typename W>
  void writeRecord(W&) const {}
};

struct GenerationRecord {
  int stamp = 0;
  int generation = 0;
  int descriptionSid = 0;
  int64_t uptimeMs = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(generation);
    w.writeInt(descriptionSid);
    w.writeLong(uptimeMs);
  }
};

struct PropertyRecord {
  int stamp = 0;
  int nameSid = 0;
  int value = 0;  // the string collector also keeps the string with this id
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(nameSid);
    w.writeInt(value);
  }
};

// One telemetry sample: 17 int columns after the stamp (stamp = column 0).
// 1..12 values from the agent's Java side, 13 uptime in 100 ms, 14 count of
// "threadstate" rows (-1 without stack telemetry), 15 first "threadstate"
// row, 16 count of "tele_ext" rows, 17 first "tele_ext" row.
struct TelemetryRecord {
  static constexpr int kColumns = 17;
  int stamp = 0;
  int columns[kColumns] = {};
  template <typename W>
  void writeRecord(W& w) const {
    for (int i = 0; i < kColumns; i++) w.writeInt(columns[i]);
  }
};

struct ThreadStateRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int state = 0;
  int64_t cpuTimeNs = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(trn);
    w.writeInt(frame);
    w.writeInt(state);
    w.writeLong(cpuTimeNs);
  }
};

struct ExceptionRecord {
  int stamp = 0;
  int trn = 0;
  int throwFrame = 0;
  int catchFrame = 0;
  int classSid = 0;
  int64_t count = 0;
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(trn);
    w.writeInt(throwFrame);
    w.writeInt(catchFrame);
    w.writeInt(classSid);
    w.writeLong(count);
  }
};

struct TelemetryExtRecord {
  int stamp = 0;
  int keySid = 0;
  int value = 0;  // the string collector also keeps the string with this id
  template <typename W>
  void writeRecord(W& w) const {
    w.writeInt(keySid);
    w.writeInt(value);
  }
};


#endif
