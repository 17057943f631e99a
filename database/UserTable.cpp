/*
 * Parses a probe's table description, lays its columns out in an int row after the stamp, and
 * gives typed access to them. parseDescription checks the whole description before it fills any
 * output, so the constructor, given its result, only asserts what was checked. Both walk the
 * columns with getIntsForType, so a column's offset is the running sum of the widths before it.
 * Rows live in myRecords, where int 0 is the stamp; deleteRecord makes it negative, and the
 * writer, the stamp accessors and the statistics all read that int.
 */
#include "database/UserTable.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "database/KIntChunkMap.h"
#include "foundation/KAssert.h"

namespace {

// Reads a number the C way (like atoi), clamping instead of overflowing.
int parseNumber(const KString& line) {
  const char* p = line.c_str();
  while (isspace((unsigned char)*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    p++;
  }
  // With no digits, value stays 0, so "", "abc" and "-" all read as 0; any text after the digits
  // is ignored.
  long long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Accumulation stops once the value passes INT_MAX + 1, so the long long cannot overflow.
    // Keeping INT_MAX + 1 itself lets "-2147483648" end exactly at INT_MIN, while "99999999999" is
    // clamped to INT_MAX.
    if (value <= (long long)INT_MAX + 1) value = value * 10 + (*p - '0');
    p++;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (int)value;
}

}  // namespace

// Indexes of the predefined columns; the fields are private, so the table
// lives inside a member.
static int predefinedIndex(const KString& name) {
  // These names are in the same order as kPredefinedTypes below and the constructor's
  // predefinedFields, so one index selects a name, its required type and the field that stores its
  // column.
  static const char* const kNames[] = {"uptime_ns", "uptime_ns.end", "spent_cpu_ns", "thread",
                                       "thread.end", "frame",         "frame.end"};
  for (int i = 0; i < 7; i++) {
    if (name == kNames[i]) return i;
  }
  return -1;
}

static const int kPredefinedTypes[] = {COLUMN_TYPE_LONG, COLUMN_TYPE_LONG, COLUMN_TYPE_LONG, COLUMN_TYPE_INT,
                                       COLUMN_TYPE_INT,  COLUMN_TYPE_INT,  COLUMN_TYPE_INT};

int UserTable::parseDescription(const KString& description, KString* op_name, KVectorSafe<KString>* op_columnNames,
                                KVector<int>* op_columnTypes) {
  KVectorSafe<KString> lines(16);
  description.split("\n", lines);
  if (lines.size() < 1) return USER_TABLE_NO_LINE;
  if (lines.size() < 2) return USER_TABLE_NO_COUNT;
  int columnCount = parseNumber(lines.get(1));
  if (columnCount < 1) return USER_TABLE_BAD_COUNT;
  // seen catches a predefined name given twice. ints starts at 1 for the stamp and grows with each
  // column, e.g. uptime_ns as LONG plus one INT column gives 1 + 2 + 1 = 4.
  bool seen[7] = {false, false, false, false, false, false, false};
  long long ints = 1;
  for (int i = 0; i < columnCount; i++) {
    int nameLine = 2 + 2 * i;  // i < columnCount <= INT_MAX, lines.size() bounds it first
    if (nameLine >= lines.size()) return USER_TABLE_NO_COLUMN_NAME;
    if (nameLine + 1 >= lines.size()) return USER_TABLE_NO_COLUMN_TYPE;
    int type = parseNumber(lines.get(nameLine + 1));
    if (type < COLUMN_TYPE_INT || type > COLUMN_TYPE_FOREIGN_KEY) return USER_TABLE_BAD_COLUMN_TYPE;
    int predefined = predefinedIndex(lines.get(nameLine));
    if (predefined >= 0) {
      if (seen[predefined] || kPredefinedTypes[predefined] != type) return USER_TABLE_BAD_PREDEFINED;
      seen[predefined] = true;
    }
    ints += getIntsForType(type);
    // Checked after each column, so a too-wide row is refused before the remaining lines are read.
    if (ints > KIntChunkMap2<int>::kMaxMultiplicator) return USER_TABLE_ROW_TOO_WIDE;
  }
  *op_name = lines.get(0);
  // Outputs are written only after every column has passed, so a refused description leaves
  // op_name and both vectors as they were. The type lines are parsed again and give the values
  // already checked.
  for (int i = 0; i < columnCount; i++) {
    op_columnNames->add(lines.get(2 + 2 * i));
    op_columnTypes->add(parseNumber(lines.get(3 + 2 * i)));
  }
  return USER_TABLE_OK;
}

int UserTable::getIntsForType(int type) {
  switch (type) {
    case COLUMN_TYPE_INT:
    case COLUMN_TYPE_STRING:
    case COLUMN_TYPE_FOREIGN_KEY:
      return 1;
    case COLUMN_TYPE_LONG:
      return 2;
    default:
      // Descriptions never get here: the parser refuses such types first.
      kassertFailed("unexpected column type", CVP_FILE_NAME, __LINE__);
  }
}

int UserTable::getIntsInRecord(const KVector<int>* columnTypes) {
  // Starts at 1 for the stamp; e.g. types {LONG, INT, STRING} give 1 + 2 + 1 + 1 = 5.
  int ints = 1;
  for (int i = 0; i < columnTypes->size(); i++) ints += getIntsForType(columnTypes->get(i));
  return ints;
}

UserTable::UserTable(const char* name, const KString& description, const KVectorSafe<KString>* columnNames,
                     const KVector<int>* columnTypes)
    : AbstractTable(0),
      myRecords(kInitialCapacity, 0, getIntsInRecord(columnTypes)),
      myName(strdup(name)),
      myIntsInRecord(getIntsInRecord(columnTypes)),
      myColumnOffsets(columnTypes->size() > 0 ? columnTypes->size() : 1),
      myColumnTypes(columnTypes->size() > 0 ? columnTypes->size() : 1),
      myDescription(strdup(description.c_str())),
      myUptimeNsColumn(-1),
      myUptimeNsEndColumn(-1),
      mySpentCpuNsColumn(-1),
      myThreadColumn(-1),
      myThreadEndColumn(-1),
      myFrameColumn(-1),
      myFrameEndColumn(-1) {
  KASSERT(columnNames->size() == columnTypes->size());
  // Indexed by predefinedIndex, so each predefined name finds its field; the asserts repeat the
  // type and once-only rules that parseDescription enforced.
  int* const predefinedFields[] = {&myUptimeNsColumn, &myUptimeNsEndColumn, &mySpentCpuNsColumn, &myThreadColumn,
                                   &myThreadEndColumn, &myFrameColumn,     &myFrameEndColumn};
  // Offset 1 skips the stamp: types {LONG, INT, STRING} get offsets 1, 3 and 4 and end at 5, which
  // the final assert compares with myIntsInRecord.
  int offset = 1;
  for (int i = 0; i < columnTypes->size(); i++) {
    int type = columnTypes->get(i);
    int predefined = predefinedIndex(columnNames->get(i));
    if (predefined >= 0) {
      KASSERT(type == kPredefinedTypes[predefined]);
      KASSERT(*predefinedFields[predefined] == -1);
      *predefinedFields[predefined] = i;
    }
    myColumnOffsets.add(offset);
    myColumnTypes.add(type);
    offset += getIntsForType(type);
  }
  KASSERT(offset == myIntsInRecord);
}

UserTable::~UserTable() {
  free(myName);
  free(myDescription);
}

// Unlike offsetOf, this answers false instead of asserting, so a column index from outside can be
// checked before a typed access.
bool UserTable::isColumn(int columnIndex, int type) const {
  return columnIndex >= 0 && columnIndex < myColumnOffsets.size() && myColumnTypes.get(columnIndex) == type;
}

int UserTable::offsetOf(int columnIndex, int type) const {
  KASSERT(columnIndex >= 0);
  KASSERT(columnIndex < myColumnOffsets.size());
  KASSERT(myColumnTypes.get(columnIndex) == type);
  return myColumnOffsets.get(columnIndex);
}

int UserTable::getIntColumn(const int* row, int columnIndex) const {
  return row[offsetOf(columnIndex, COLUMN_TYPE_INT)];
}

void UserTable::setIntColumn(int* row, int columnIndex, int value) {
  row[offsetOf(columnIndex, COLUMN_TYPE_INT)] = value;
}

int64_t UserTable::getLongColumn(const int* row, int columnIndex) const {
  const int* p = row + offsetOf(columnIndex, COLUMN_TYPE_LONG);
  // Both words go through uint32_t so the low word's sign bit does not spread into the high half.
  // For example, -1 is stored as two -1 ints and read back as -1, and 2^32 + 5 is stored as 5 then
  // 1.
  uint64_t low = (uint32_t)p[0];
  uint64_t high = (uint32_t)p[1];
  return (int64_t)(low | (high << 32));
}

void UserTable::setLongColumn(int* row, int columnIndex, int64_t value) {
  int* p = row + offsetOf(columnIndex, COLUMN_TYPE_LONG);
  uint64_t u = (uint64_t)value;
  p[0] = (int)(uint32_t)u;
  p[1] = (int)(uint32_t)(u >> 32);
}

int UserTable::getStringColumn(const int* row, int columnIndex) const {
  return row[offsetOf(columnIndex, COLUMN_TYPE_STRING)];
}

void UserTable::setStringColumn(int* row, int columnIndex, int stringId) {
  row[offsetOf(columnIndex, COLUMN_TYPE_STRING)] = stringId;
}

int UserTable::getForeignKeyColumn(const int* row, int columnIndex) const {
  return row[offsetOf(columnIndex, COLUMN_TYPE_FOREIGN_KEY)];
}

void UserTable::setForeignKeyColumn(int* row, int columnIndex, int rowId) {
  row[offsetOf(columnIndex, COLUMN_TYPE_FOREIGN_KEY)] = rowId;
}

void UserTable::deleteRecord(int recordIndex, int stamp) {
  KASSERT(recordIndex >= 0);
  // Passing false means an id without storage is not allocated just to be deleted.
  int* row = myRecords.getPtr(recordIndex, false);
  if (row == nullptr || row[0] < 0) return;
  // Every int is zeroed, then int 0 gets -stamp, the negative mark that both this method and
  // getStatistics test.
  for (int i = 0; i < myIntsInRecord; i++) row[i] = 0;
  row[0] = -stamp;
  myIndexPool.releaseIndex(recordIndex);
}

void UserTable::writeTable(AbstractWriter& writer, int sinceStamp, int progressFrom, int progressTo,
                           Progress* progress) {
  const int width = myIntsInRecord;
  // A row's stamp is its int 0, and each row takes 4 bytes for its id plus 4 per int, e.g. 24
  // bytes for a 5-int row.
  tablewriting::writeChunkedRows(
      writer, myRecords, [](const int* row) { return row[0]; },
      [width](auto& sink, const int* row) {
        for (int i = 0; i < width; i++) sink.writeInt(row[i]);
      },
      4 + 4 * width, sinceStamp, progressFrom, progressTo, progress);
}

int UserTable::getRecordModificationStamp(int index) {
  // Ids outside the capacity and ids without a row both report stamp 0.
  if (index < 0 || index >= getCapacity()) return 0;
  int* row = myRecords.getPtr(index, false);
  return row == nullptr ? 0 : row[0];
}

bool UserTable::setRecordModificationStamp(int index, int stamp) {
  // Unlike the getter, this creates the row, so setting a stamp on a fresh id allocates it.
  int* row = myRecords.getPtr(index, true);
  if (row == nullptr) return false;
  row[0] = stamp;
  return true;
}

void UserTable::clearTable() {
  // The dropped-rows count is reset along with the pool and the rows.
  myIndexPool.clearIndexPool();
  myRecords.clear();
  myDroppedRows = 0;
}

KString UserTable::getStatistics(int64_t* totalAllocatedBytes) {
  int64_t allocated = myRecords.getAllocatedBytes();
  *totalAllocatedBytes += allocated;
  int records = 0;
  // Only positive stamps are counted, so deleted rows, which keep their storage with a negative
  // stamp, add to the allocated bytes but not to the record count.
  myRecords.forEachAllocated([&records](int, const int* row) {
    if (row[0] > 0) records++;
  });
  KString shown(myName);
  // A name longer than 50 characters is shown as its first 50 followed by "...".
  if (shown.length() > 50) shown = KString(myName, 50) + "...";
  return formatStatistics(shown.c_str(), records, getCapacity(), allocated);
}
