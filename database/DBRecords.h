#ifndef CVP_DATABASE_DBRECORDS_H
#define CVP_DATABASE_DBRECORDS_H

// The records of the 19 built-in tables, each followed by its description
// (RecordLayout.h), which table writing, the field ids and the string
// collector all read.
//
// Every record starts with `stamp`: 0 for a row never written (a
// non-creating lookup does not see it, a table write skips it), s > 0 for
// the database stamp of its last change, -s for a deletion at stamp s.
// Fields ending in Sid hold string ids (0 = no text), `trn` is a thread's
// running number and frame fields are row ids of the "frame" table.
//
// A row's bytes in a table write: int row id, int stamp, then the described
// fields in order, little-endian (see AbstractTable.h). The field order is
// the member order (checkLayout), which is also what makes the field ids.
// The in-memory layout itself (natural alignment) shows only in the memory
// figures of the statistics.

#include <cstdint>

#include "database/RecordLayout.h"

// Layouts that have a byte form in table writing.
struct SerialisedLayout {
  static constexpr bool kSerialised = true;
};

struct StringRecord {
  int stamp = 0;
  char* body = nullptr;  // owned by the string pool, not by the table
};
template <>
struct RecordLayout<StringRecord> : SerialisedLayout {
  using R = StringRecord;
  static constexpr auto kFields = recordlayout::fields(CVP_RECORD_FIELD(body, StringUse::kNone));
};

struct ThreadRecord {
  int stamp = 0;
  int nameSid = 0;
  int groupSid = 0;
  int indexForTFI = 0;
  int trn = 0;
  int64_t nativeId = 0;
};
template <>
struct RecordLayout<ThreadRecord> : SerialisedLayout {
  using R = ThreadRecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(nameSid, StringUse::kWhilePresent), CVP_RECORD_FIELD(groupSid, StringUse::kWhilePresent),
      CVP_RECORD_FIELD(indexForTFI, StringUse::kNone), CVP_RECORD_FIELD(trn, StringUse::kNone),
      CVP_RECORD_FIELD(nativeId, StringUse::kNone));
};

struct MethodRecord {
  int stamp = 0;
  int nameSid = 0;
  int signatureSid = 0;
  int classSid = 0;
  int flags = 0;
};
template <>
struct RecordLayout<MethodRecord> : SerialisedLayout {
  using R = MethodRecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(nameSid, StringUse::kWhilePresent), CVP_RECORD_FIELD(signatureSid, StringUse::kWhilePresent),
      CVP_RECORD_FIELD(classSid, StringUse::kWhilePresent), CVP_RECORD_FIELD(flags, StringUse::kNone));
};

struct ThreadFrameRecord {
  int stamp = 0;
  int indexForTFI = 0;
  int frame = 0;
};
template <>
struct RecordLayout<ThreadFrameRecord> : SerialisedLayout {
  using R = ThreadFrameRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(indexForTFI, StringUse::kNone), CVP_RECORD_FIELD(frame, StringUse::kNone));
};

struct J2EERecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int textSid = 0;
  int type = 0;
  int64_t time = 0;
  int64_t count = 0;
};
template <>
struct RecordLayout<J2EERecord> : SerialisedLayout {
  using R = J2EERecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(trn, StringUse::kNone), CVP_RECORD_FIELD(frame, StringUse::kNone),
      CVP_RECORD_FIELD(textSid, StringUse::kWhilePresent), CVP_RECORD_FIELD(type, StringUse::kNone),
      CVP_RECORD_FIELD(time, StringUse::kNone), CVP_RECORD_FIELD(count, StringUse::kNone));
};

struct MonitorRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int ownerTrn = 0;
  int classSid = 0;
  int64_t time = 0;
  int64_t count = 0;
};
template <>
struct RecordLayout<MonitorRecord> : SerialisedLayout {
  using R = MonitorRecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(trn, StringUse::kNone), CVP_RECORD_FIELD(frame, StringUse::kNone),
      CVP_RECORD_FIELD(ownerTrn, StringUse::kNone), CVP_RECORD_FIELD(classSid, StringUse::kWhilePresent),
      CVP_RECORD_FIELD(time, StringUse::kNone), CVP_RECORD_FIELD(count, StringUse::kNone));
};

struct CPUProfilingRecord {
  int stamp = 0;
  int64_t time = 0;
  int64_t count = 0;
};
template <>
struct RecordLayout<CPUProfilingRecord> : SerialisedLayout {
  using R = CPUProfilingRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(time, StringUse::kNone), CVP_RECORD_FIELD(count, StringUse::kNone));
};

struct InstanceCountsRecord {
  int stamp = 0;
  int classSid = 0;
  int count = 0;
  int64_t bytes = 0;
};
template <>
struct RecordLayout<InstanceCountsRecord> : SerialisedLayout {
  using R = InstanceCountsRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(classSid, StringUse::kWhilePresent),
                           CVP_RECORD_FIELD(count, StringUse::kNone), CVP_RECORD_FIELD(bytes, StringUse::kNone));
};

// A node of the call tree; -1 stands for no parent / child / sibling.
struct FrameRecord {
  int stamp = 0;
  int parent = -1;
  int method = 0;
  int firstChild = -1;
  int nextSibling = -1;
};
template <>
struct RecordLayout<FrameRecord> : SerialisedLayout {
  using R = FrameRecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(parent, StringUse::kNone), CVP_RECORD_FIELD(method, StringUse::kNone),
      CVP_RECORD_FIELD(firstChild, StringUse::kNone), CVP_RECORD_FIELD(nextSibling, StringUse::kNone));
};

// One row per table, at the table's id; its stamp says when that table was
// last cleared, which is all a reader needs to drop what it holds.
struct TableGenerationRecord {
  int stamp = 0;
};
template <>
struct RecordLayout<TableGenerationRecord> : SerialisedLayout {
  static constexpr auto kFields = recordlayout::fields();
};

struct SnapshotRecord {
  int stamp = 0;
  int textSid = 0;
  int64_t value = 0;
};
template <>
struct RecordLayout<SnapshotRecord> : SerialisedLayout {
  using R = SnapshotRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(textSid, StringUse::kWhilePresent), CVP_RECORD_FIELD(value, StringUse::kNone));
};

struct AllocInfoRecord {
  int stamp = 0;
  int64_t count = 0;
  int64_t bytes = 0;
};
template <>
struct RecordLayout<AllocInfoRecord> : SerialisedLayout {
  using R = AllocInfoRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(count, StringUse::kNone), CVP_RECORD_FIELD(bytes, StringUse::kNone));
};

// One tagged object of the object enumerator. Its fields have ids but the
// row has no byte form: a reader could not frame it, so writing the table
// gives an empty one (DBTable::writeTable).
struct AllocatorRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int objectIndex = 0;
};
template <>
struct RecordLayout<AllocatorRecord> {
  using R = AllocatorRecord;
  static constexpr bool kSerialised = false;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(trn, StringUse::kNone), CVP_RECORD_FIELD(frame, StringUse::kNone),
                           CVP_RECORD_FIELD(objectIndex, StringUse::kNone));
};

struct GenerationRecord {
  int stamp = 0;
  int generation = 0;
  int descriptionSid = 0;
  int64_t uptimeMs = 0;
};
template <>
struct RecordLayout<GenerationRecord> : SerialisedLayout {
  using R = GenerationRecord;
  static constexpr auto kFields = recordlayout::fields(CVP_RECORD_FIELD(generation, StringUse::kNone),
                                                       CVP_RECORD_FIELD(descriptionSid, StringUse::kWhilePresent),
                                                       CVP_RECORD_FIELD(uptimeMs, StringUse::kNone));
};

// The name is kept even in rows without a stamp: the rows reserved at
// start-up get their value (and stamp) by row id much later, and a name
// collected meanwhile would let the row name whatever text reuses the id.
// `value` may be a string id; the collector keeps it while the row is
// stamped.
struct PropertyRecord {
  int stamp = 0;
  int nameSid = 0;
  int value = 0;
};
template <>
struct RecordLayout<PropertyRecord> : SerialisedLayout {
  using R = PropertyRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(nameSid, StringUse::kWhileAllocated),
                           CVP_RECORD_FIELD(value, StringUse::kWhilePresent));
};

// One telemetry sample: the stamp counts as column 0, then 17 ints: 1..12
// values from the agent's Java side, 13 uptime in 100 ms, 14 count of
// "threadstate" rows (-1 without stack telemetry), 15 first "threadstate"
// row, 16 count of "tele_ext" rows, 17 first "tele_ext" row. The front end
// reads them as columns, not through field ids.
struct TelemetryRecord {
  static constexpr int kColumns = 17;
  int stamp = 0;
  int columns[kColumns] = {};
};
template <>
struct RecordLayout<TelemetryRecord> : SerialisedLayout {
  using R = TelemetryRecord;
  static constexpr auto kFields = recordlayout::fields(CVP_RECORD_FIELD(columns, StringUse::kNone));
};

struct ThreadStateRecord {
  int stamp = 0;
  int trn = 0;
  int frame = 0;
  int state = 0;
  int64_t cpuTimeNs = 0;
};
template <>
struct RecordLayout<ThreadStateRecord> : SerialisedLayout {
  using R = ThreadStateRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(trn, StringUse::kNone), CVP_RECORD_FIELD(frame, StringUse::kNone),
                           CVP_RECORD_FIELD(state, StringUse::kNone), CVP_RECORD_FIELD(cpuTimeNs, StringUse::kNone));
};

struct ExceptionRecord {
  int stamp = 0;
  int trn = 0;
  int throwFrame = 0;
  int catchFrame = 0;
  int classSid = 0;
  int64_t count = 0;
};
template <>
struct RecordLayout<ExceptionRecord> : SerialisedLayout {
  using R = ExceptionRecord;
  static constexpr auto kFields = recordlayout::fields(
      CVP_RECORD_FIELD(trn, StringUse::kNone), CVP_RECORD_FIELD(throwFrame, StringUse::kNone),
      CVP_RECORD_FIELD(catchFrame, StringUse::kNone), CVP_RECORD_FIELD(classSid, StringUse::kWhilePresent),
      CVP_RECORD_FIELD(count, StringUse::kNone));
};

// `value` may be a string id, kept like the key while the row is stamped.
struct TelemetryExtRecord {
  int stamp = 0;
  int keySid = 0;
  int value = 0;
};
template <>
struct RecordLayout<TelemetryExtRecord> : SerialisedLayout {
  using R = TelemetryExtRecord;
  static constexpr auto kFields =
      recordlayout::fields(CVP_RECORD_FIELD(keySid, StringUse::kWhilePresent),
                           CVP_RECORD_FIELD(value, StringUse::kWhilePresent));
};

#endif
