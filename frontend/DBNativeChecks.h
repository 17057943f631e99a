#ifndef CVP_FRONTEND_DBNATIVECHECKS_H
#define CVP_FRONTEND_DBNATIVECHECKS_H

// Argument checks of the front end's dbN natives. The front end passes
// handles, ids and numbers that come from snapshot files and from its own
// state; inside the database they are invariants (asserted, fatal). Each
// check here runs before the database is touched: on a wrong value it
// throws a java.lang.RuntimeException and answers false / null, and the
// native returns at once with 0 (null for objects).
//
// Messages: "Database is null: 0" and "Unknown database: <handle>" for a
// handle that names no live database, "Table is null: <id>" for a table id
// whose slot is empty, and otherwise the violated condition followed by the
// values involved, as in "recordIndex >= 0 (-1, 0)" (throwException).
//
// A failed allocation inside a native becomes the Java exception "db::oome"
// (guardAllocation, throwOutOfMemory), and on Windows a message box for the
// user too; whatever the native had changed before stays changed.

#include <jni.h>

#include <new>

#include "frontend/DBNativeHandles.h"
#include "foundation/JNIHelpers.h"

class AbstractTable;
class DB;
class UserTable;

namespace dbnatives {

// Rows, TFIs and string ids at or beyond this bound cannot be addressed: the
// record stores' capacity (chunk count times 256) would overflow an int.
constexpr int MAX_RECORD_COUNT = 0x7fffff00;

// The live database of handle, pinned until the native returns (see
// DBNativeHandles.h); else empty (null) with the exception thrown.
using DatabaseUse = DBNativeHandles::DatabaseUse;
DatabaseUse checkedDatabase(JNIEnv* env, jlong handle);
// Throws the exception for a handle that names no live database.
void throwUnknownDatabase(JNIEnv* env, jlong handle);

// The table in slot id (built-in or user), else null with "Table is null: id".
AbstractTable* checkedTable(JNIEnv* env, DB* db, jint id);
// The user table in slot id (32 to 127), else null with "Table is null: id".
UserTable* checkedUserTable(JNIEnv* env, DB* db, jint id);

// 0 <= value < MAX_RECORD_COUNT; name is the argument's name in the message.
bool checkRecordIndex(JNIEnv* env, const char* name, jint value);
// 0 <= value.
bool checkNotNegative(JNIEnv* env, const char* name, jint value);

// A thread number and a frame of the thread-frame index (looked up, or
// written into a "threadframe" row that the index is later rebuilt from):
// 0 <= value <= ThreadFrameIndex::kMaxIndexForTFI / kMaxFrame.
bool checkIndexForTFI(JNIEnv* env, jint value);
bool checkFrame(JNIEnv* env, jint value);

// A typed column access: the column exists and has the type.
bool checkColumn(JNIEnv* env, const UserTable* table, jint columnIndex, int type);

// A typed field access: a field id, not the string body, of the width of
// the operation (4 for the Int natives, 8 for the Long ones), on an
// addressable row.
bool checkField(JNIEnv* env, jint fieldID, jint recordIndex, int width);

// Raises "db::oome", then tells the user (showOutOfMemoryNotice).
void throwOutOfMemory(JNIEnv* env);

// Runs body and returns its result; a failed allocation inside becomes the
// Java exception "db::oome" and the result failValue.
template <typename R, typename Body>
R guardAllocation(JNIEnv* env, R failValue, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(env);
    return failValue;
  }
}

// The same for a native without result.
template <typename Body>
void guardAllocation(JNIEnv* env, Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    throwOutOfMemory(env);
  }
}

}  // namespace dbnatives

#endif
