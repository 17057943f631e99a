#ifndef CVP_DATABASE_FIELDRETRIEVER_H
#define CVP_DATABASE_FIELDRETRIEVER_H

// Field ids: small ints, part of the interface with the front end, that name
// both a built-in table and one of its fields. ourFieldRetriever maps each of
// the FIELD_COUNT ids to an accessor returning the field's address in a row
// (reached with a creating lookup, so an absent row gets its chunk and reads
// as the table's default record), with the table id and the field's width.
//
// Ids run table by table in table-id order, and within a table in field
// order; the stamp has none. "tablegeneration" and "tele" have no field ids.

class DB;

struct FieldAccessor {
  // The field's address in row recordIndex, or null for an id that cannot
  // be addressed.
  void* (*address)(DB* db, int recordIndex);
  int tableId;
  // Bytes: 4 (int), 8 (i64), or the size of a pointer (the "string" body,
  // which no typed operation may read or write as a number).
  int width;
  const char* name;
};

extern const FieldAccessor ourFieldRetriever[];

#endif
