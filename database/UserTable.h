#ifndef CVP_DATABASE_USERTABLE_H
#define CVP_DATABASE_USERTABLE_H

// A table that the profiled application's probes define while running,
// from a description text:
//
//   <name>\n<column count>\n{<column name>\n<column type>\n}...
//
// Empty lines are dropped, nothing else is trimmed; numbers are read the C
// way (leading blanks, optional sign, digits, the rest ignored, no digits =
// 0; values beyond an int are clamped). Column types: 0 INT (1 int), 1 LONG
// (2 ints, low word first), 2 STRING (string id, 0 = none), 3 FOREIGN_KEY
// (row id in another table).
//
// A row is an array of ints: int 0 the stamp, then the columns in
// declaration order. Its byte form in a table write is the row id and then
// every int of the row, stamp first, each 4 bytes little-endian.
//
// Seven column names are predefined and filled by the row operations of the
// Callback natives; each must have its type and may appear once.
//
// Locking is the caller's (ourLock in the agent).

#include "database/AbstractTable.h"
#include "database/KIntChunkMap2.h"
#include "foundation/KString.h"
#include "foundation/KVector.h"

enum ColumnType {
  COLUMN_TYPE_INT = 0,
  COLUMN_TYPE_LONG = 1,
  COLUMN_TYPE_STRING = 2,
  COLUMN_TYPE_FOREIGN_KEY = 3,
};

// Results of parsing a description (and of DB::createUserTableByDescription).
enum UserTableResult {
  USER_TABLE_OK = 0,
  USER_TABLE_NO_SLOT = -1,            // all 96 user-table slots are taken
  USER_TABLE_NO_LINE = -3,            // no non-empty line
  USER_TABLE_NO_COUNT = -4,           // no column-count line
  USER_TABLE_BAD_COUNT = -5,          // column count below 1
  USER_TABLE_NO_COLUMN_NAME = -6,     // a column's name line is missing
  USER_TABLE_NO_COLUMN_TYPE = -7,     // a column's type line is missing
  USER_TABLE_BAD_COLUMN_TYPE = -8,    // a type other than 0 to 3
  USER_TABLE_BAD_PREDEFINED = -9,     // a predefined column with another type, or twice
  USER_TABLE_ROW_TOO_WIDE = -10,      // the row's ints would overflow a chunk
};

class UserTable : public AbstractTable {
 public:
  static constexpr int kInitialCapacity = 1024;

  // Parses description into its name, column names and types; returns
  // USER_TABLE_OK or a negative UserTableResult.
  static int parseDescription(const KString& description, KString* op_name, KVectorSafe<KString>* op_columnNames,
                              KVector<int>* op_columnTypes);

  // Builds the table from a parsed description (parseDescription gave OK).
  UserTable(const char* name, const KString& description, const KVectorSafe<KString>* columnNames,
            const KVector<int>* columnTypes);
  ~UserTable() override;

  static int getIntsForType(int type);
  static int getIntsInRecord(const KVector<int>* columnTypes);

  // The row's ints, created when needed; never null. The id must be
  // addressable (callers and the front-end natives check it).
  int* getRecord(int recordIndex) {
    KASSERT_TEXT(recordIndex >= 0, "recordIndex >= 0");
    KASSERT_TEXT(recordIndex <= kchunk::kMaxRecordIndex, "recordIndex <= kMaxRecordIndex");
    return myRecords.getPtr(recordIndex, true);
  }
  // The row when present (stamp != 0), else null.
  int* findRecord(int recordIndex) { return myRecords.getPtr(recordIndex, false); }

  int getIntColumn(const int* row, int columnIndex) const;
  void setIntColumn(int* row, int columnIndex, int value);
  int64_t getLongColumn(const int* row, int columnIndex) const;
  void setLongColumn(int* row, int columnIndex, int64_t value);
  int getStringColumn(const int* row, int columnIndex) const;
  void setStringColumn(int* row, int columnIndex, int stringId);
  int getForeignKeyColumn(const int* row, int columnIndex) const;
  void setForeignKeyColumn(int* row, int columnIndex, int rowId);

  // Zeroes a present row, stamps it -stamp and releases its id. An absent
  // row, or one already deleted (negative stamp), is left alone: its id was
  // released when it was deleted and must not be handed out twice.
  void deleteRecord(int recordIndex, int stamp);

  // True when columnIndex names a column of that type; the boundary checks
  // this before the typed operations, which assert it.
  bool isColumn(int columnIndex, int type) const;

  void writeTable(AbstractWriter& writer, int sinceStamp, int progressFrom, int progressTo,
                  Progress* progress) override;
  int getCapacity() const override { return myRecords.getCapacity(); }
  int getMinIndex() const override { return myRecords.getMinIndex(); }
  int getRecordModificationStamp(int index) override;
  bool setRecordModificationStamp(int index, int stamp) override;
  void clearTable() override;
  KString getStatistics(int64_t* totalAllocatedBytes) override;
  bool isUserTable() const override { return true; }

  const char* getName() const { return myName; }
  const char* getDescription() const { return myDescription; }
  int getIntsInRecord() const { return myIntsInRecord; }
  int getColumnCount() const { return myColumnOffsets.size(); }
  int getColumnOffset(int columnIndex) const { return myColumnOffsets.get(columnIndex); }
  int getColumnType(int columnIndex) const { return myColumnTypes.get(columnIndex); }
  KIntChunkMap2<int>& getRecords() { return myRecords; }

  // Rows refused at the database's length limit for user tables, since the
  // table was made or last cleared.
  int64_t getDroppedRows() const { return myDroppedRows; }
  void rowDropped() { myDroppedRows++; }

  int getUptimeNsColumn() const { return myUptimeNsColumn; }
  int getUptimeNsEndColumn() const { return myUptimeNsEndColumn; }
  int getSpentCpuNsColumn() const { return mySpentCpuNsColumn; }
  int getThreadColumn() const { return myThreadColumn; }
  int getThreadEndColumn() const { return myThreadEndColumn; }
  int getFrameColumn() const { return myFrameColumn; }
  int getFrameEndColumn() const { return myFrameEndColumn; }

 private:
  int offsetOf(int columnIndex, int type) const;

  KIntChunkMap2<int> myRecords;
  char* myName;
  int myIntsInRecord;
  KVector<int> myColumnOffsets;
  KVector<int> myColumnTypes;
  char* myDescription;
  int myUptimeNsColumn;
  int myUptimeNsEndColumn;
  int mySpentCpuNsColumn;
  int myThreadColumn;
  int myThreadEndColumn;
  int myFrameColumn;
  int myFrameEndColumn;
  int64_t myDroppedRows = 0;
};

#endif
