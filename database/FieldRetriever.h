#ifndef CVP_DATABASE_FIELDRETRIEVER_H
#define CVP_DATABASE_FIELDRETRIEVER_H

// Field ids: the numbers by which the front end reads and writes one field
// of a built-in row. The front end has them compiled in, so they must never
// shift: they count table by table in table-id order and, within a table,
// in the order of its record description (DBRecords.h); the stamp and the
// telemetry columns have none. ourFieldRetriever is computed from the
// descriptions at compile time.

class DB;

struct FieldAccessor {
  // The row recordIndex of the field's table, reached with a creating
  // lookup: an absent row gets its chunk and reads as the default record.
  char* (*row)(DB* db, int recordIndex);
  int offset;  // of the field in the record
  int tableId;
  // Bytes: 4 (int), 8 (i64), or the size of a pointer (the "string" body,
  // which no typed operation may read or write as a number).
  int width;
  const char* name;  // the record member

  // The field's address in row recordIndex, or null for a row that cannot
  // be addressed.
  void* address(DB* db, int recordIndex) const {
    char* r = row(db, recordIndex);
    return r == nullptr ? nullptr : r + offset;
  }
};

// DB::FIELD_COUNT entries, indexed by field id.
extern const FieldAccessor* const ourFieldRetriever;

#endif
