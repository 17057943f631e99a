#ifndef CVP_ENGINES_USERTABLEROWS_H
#define CVP_ENGINES_USERTABLEROWS_H

// The rules of user-table rows in the agent's database, for the Callback
// user-table natives (the probe support classes define tables and fill them
// row by row) and for the engines that keep their own user tables (class
// loading). A row opened by createRow gets the standard start columns
// (uptime, CPU time, thread, caller frame); closeRow fills the end columns
// and may drop a row that was too short. Row id kNoRow names "no row" (a
// refused creation) and is accepted everywhere as such.
//
// Locking: each function takes ourLock for its work; the "no row" answers
// take no lock. Callers must not hold it.
//
// Row ids and columns come from Java: a row id that no creation can have
// handed out (negative, or beyond the rows the table has room for) and a
// column index of another type are refused with the answer of an unknown
// table and logged (the first few), instead of asserting in the table or
// growing its chunk array to fit an absurd id.

#include <jni.h>

#include <cstdint>

#include "foundation/KString.h"

namespace UserTableRows {

constexpr int kNoRow = 0x7fffffff;
constexpr int kUnknownTable = -1;

// The new table's id, or the parser's negative error code.
int createTable(const KString& description);
// False for an unknown table.
bool getDescription(int table, KString& op_description);

// The new row's id; kUnknownTable, or kNoRow when the thread is not
// profiled, the ids are exhausted or the table is at its length limit.
// env null: no thread and no frame columns (an engine outside a Java
// thread's context).
int createRow(JNIEnv* env, int table, int frequentSamplingThresholdMs, int minDurationMs);
// True when the row was closed and kept; false for a refused, absent,
// deleted or too short row.
bool closeRow(JNIEnv* env, int table, int row, int minDurationMs);

// Getters answer 0 for kNoRow (kNoRow for a foreign key) and kUnknownTable
// for a refused access; setters of refused accesses do nothing.
int getInt(int table, int row, int column);
void setInt(int table, int row, int column, int value);
int64_t getLong(int table, int row, int column);
void setLong(int table, int row, int column, int64_t value);
int getForeignKey(int table, int row, int column);
void setForeignKey(int table, int row, int column, int value);
// True when the column holds a text (copied to op_text); false for no text
// or a refused access.
bool getString(int table, int row, int column, KString& op_text);
// text null clears the column.
void setString(int table, int row, int column, const char* text);

// The frame a row records for the caller of the current frame: inside a
// probe callback (flag 0x40) the probed application method, past any number
// of callback frames; elsewhere the current frame's parent. 0 when the walk
// reaches the root. Caller holds ourLock.
int probedFrame(int frame);

}  // namespace UserTableRows

#endif
