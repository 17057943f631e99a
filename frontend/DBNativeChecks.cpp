/*
 * Argument validators and error raisers for the dbN natives. Each check either returns true or
 * raises a Java exception through throwException and returns false, and the table and database
 * lookups return null when they fail. Composite checks stop at the first failure, so a call leaves
 * at most one exception pending. checkField, for instance, tests the field id range, then the
 * string-body field, then the width, and only then the record index.
 */
#include "frontend/DBNativeChecks.h"

#include "database/DB.h"
#include "database/FieldRetriever.h"
#include "database/ThreadFrameIndex.h"
#include "database/UserTable.h"
#include "foundation/KString.h"
#include "frontend/DBNativeHandles.h"
#include "frontend/OutOfMemoryNotice.h"

namespace dbnatives {

void throwOutOfMemory(JNIEnv* env) {
  throwException(env, "db::oome");
  showOutOfMemoryNotice();
}

namespace {

// Turns the expected column type into the condition text of the message; any type other than int,
// long or string falls to the foreign-key text.
const char* columnTypeCondition(int type) {
  switch (type) {
    case COLUMN_TYPE_INT:
      return "columnType == COLUMN_TYPE_INT";
    case COLUMN_TYPE_LONG:
      return "columnType == COLUMN_TYPE_LONG";
    case COLUMN_TYPE_STRING:
      return "columnType == COLUMN_TYPE_STRING";
    default:
      return "columnType == COLUMN_TYPE_FOREIGN_KEY";
  }
}

// Returns null so that callers can hand its result straight back, as checkedTable does in its
// conditional.
AbstractTable* tableIsNull(JNIEnv* env, jint id) {
  throwException(env, (KString("Table is null: ") + static_cast<int>(id)).c_str());
  return nullptr;
}

}  // namespace

DatabaseUse checkedDatabase(JNIEnv* env, jlong handle) {
  DatabaseUse db = DBNativeHandles::use(handle);
  // On failure the empty use is still returned; it reads as null, so callers test it and return at
  // once.
  if (db == nullptr) throwUnknownDatabase(env, handle);
  return db;
}

void throwUnknownDatabase(JNIEnv* env, jlong handle) {
  // Handle 0 gets its own message, since handles start at kFirstHandle and 0 never names a
  // database.
  if (handle == 0) {
    throwException(env, "Database is null: 0");
  } else {
    throwException(env, (KString("Unknown database: ") + static_cast<long long>(handle)).c_str());
  }
}

AbstractTable* checkedTable(JNIEnv* env, DB* db, jint id) {
  AbstractTable* table = db->getTable(id);
  return table != nullptr ? table : tableIsNull(env, id);
}

UserTable* checkedUserTable(JNIEnv* env, DB* db, jint id) {
  UserTable* table = db->getUserTable(id);
  if (table == nullptr) tableIsNull(env, id);
  return table;
}

bool checkNotNegative(JNIEnv* env, const char* name, jint value) {
  if (value >= 0) return true;
  throwException(env, (KString(name) + " >= 0").c_str(), value, 0);
  return false;
}

bool checkRecordIndex(JNIEnv* env, const char* name, jint value) {
  // checkNotNegative reports negative values first, so -1 gives "recordIndex >= 0" with (-1, 0)
  // instead of the upper-bound message.
  if (!checkNotNegative(env, name, value)) return false;
  if (value < MAX_RECORD_COUNT) return true;
  throwException(env, (KString(name) + " < MAX_RECORD_COUNT").c_str(), value, MAX_RECORD_COUNT);
  return false;
}

bool checkColumn(JNIEnv* env, const UserTable* table, jint columnIndex, int type) {
  if (!checkNotNegative(env, "columnIndex", columnIndex)) return false;
  int count = table->getColumnCount();
  // The index is bounded before getColumnType is asked, so an out-of-range index never reaches the
  // table.
  if (columnIndex >= count) {
    throwException(env, "columnIndex < columnCount", columnIndex, count);
    return false;
  }
  int actual = table->getColumnType(columnIndex);
  if (actual != type) {
    throwException(env, columnTypeCondition(type), columnIndex, actual);
    return false;
  }
  return true;
}

bool checkField(JNIEnv* env, jint fieldID, jint recordIndex, int width) {
  if (!checkNotNegative(env, "fieldID", fieldID)) return false;
  // The range is tested first because the next two checks index ourFieldRetriever by fieldID.
  if (fieldID >= DB::FIELD_COUNT) {
    throwException(env, "fieldID < FIELD_COUNT", fieldID, DB::FIELD_COUNT);
    return false;
  }
  // Field 0 is the "string" row's body pointer: reading it would hand out
  // an address, writing it would make the string pool free a forged one.
  // Texts travel through dbNgetStringImpl / dbNsetStringImpl.
  if (ourFieldRetriever[fieldID].tableId == STRING_TABLE_ID) {
    throwException(env, "fieldID != 0", fieldID, 0);
    return false;
  }
  int actual = ourFieldRetriever[fieldID].width;
  // The message names the width the caller asked for and reports the field's actual width as the
  // second value.
  if (actual != width) {
    throwException(env, width == 4 ? "fieldWidth == 4" : "fieldWidth == 8", fieldID, actual);
    return false;
  }
  return checkRecordIndex(env, "recordIndex", recordIndex);
}

bool checkIndexForTFI(JNIEnv* env, jint value) {
  if (!checkNotNegative(env, "indexForTFI", value)) return false;
  if (value <= ThreadFrameIndex::kMaxIndexForTFI) return true;
  throwException(env, "indexForTFI <= kMaxIndexForTFI", value, ThreadFrameIndex::kMaxIndexForTFI);
  return false;
}

bool checkFrame(JNIEnv* env, jint value) {
  if (!checkNotNegative(env, "frame", value)) return false;
  if (value <= ThreadFrameIndex::kMaxFrame) return true;
  throwException(env, "frame <= kMaxFrame", value, ThreadFrameIndex::kMaxFrame);
  return false;
}

}  // namespace dbnatives
