#include "engines/UserTableRows.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "database/UserTable.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/TelemetryHelper.h"
#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/UptimeProvider.h"

namespace {

using UserTableRows::kNoRow;
using UserTableRows::kUnknownTable;

constexpr int kLoggedRefusals = 10;
int ourRefusalCount = 0;  // under ourLock

UserTable* findUserTable(int table) {
  return ourDB == nullptr ? nullptr : ourDB->getUserTable(table);
}

void logRefusal(const char* what, int table, int row, int column) {
  if (++ourRefusalCount <= kLoggedRefusals) {
    Logger::message(KString("User-table access refused (") + what + "): table " + KString((long)table) + ", row " +
                    KString((long)row) + ", column " + KString((long)column));
  }
}

// True when row can be one that a creation handed out: the table already
// has room for it, so reaching it never grows the table.
bool isReachableRow(UserTable* userTable, int row) {
  return row >= 0 && row < userTable->getCapacity();
}

// A row that a close deleted: its id is back in the pool, so it must not
// come back to life through a second close or a setter. Only tables with
// "uptime_ns" and "uptime_ns.end" delete rows, and a deleted row is zeroed,
// while every row that was created holds the (positive) uptime of its
// creation; a row hidden by a minimum duration is negative too, but keeps
// its uptime.
bool isDeletedRow(UserTable* userTable, const int* row) {
  const int uptimeColumn = userTable->getUptimeNsColumn();
  return row[0] < 0 && uptimeColumn >= 0 && userTable->getUptimeNsEndColumn() >= 0 &&
         userTable->getLongColumn(row, uptimeColumn) == 0;
}

// The row for a column native, or null when the arguments are refused.
int* columnRow(UserTable* userTable, int table, int row, int column, int type) {
  if (!isReachableRow(userTable, row)) {
    logRefusal("row id", table, row, column);
    return nullptr;
  }
  if (!userTable->isColumn(column, type)) {
    logRefusal("column", table, row, column);
    return nullptr;
  }
  return userTable->getRecord(row);
}

bool isLivePhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  return phase == JVMTI_PHASE_LIVE;
}

bool hasFlag(int frame, int flag) {
  const int method = ourFrameStorage.getMethodIndex(frame);
  return (ourDB->methodTable->getRecord(method)->flags & flag) != 0;
}

int currentProbedFrame(JNIEnv* jni) {
  // No thread at hand to tell a virtual one: JVMTI reads the stack.
  return UserTableRows::probedFrame(ourFrameStorage.fillCurrentFrameJVMTI(jni, nullptr, false));
}

}  // namespace

int UserTableRows::probedFrame(int frame) {
  int f = frame;
  while (f > 0 && !hasFlag(f, kMethodProbeCallback)) {
    f = ourFrameStorage.getParent(f);
  }
  if (f <= 0) {
    return frame > 0 ? ourFrameStorage.getParent(frame) : 0;
  }
  while (f > 0 && hasFlag(f, kMethodProbeCallback)) {
    f = ourFrameStorage.getParent(f);
  }
  return f > 0 ? f : 0;
}

int UserTableRows::createTable(const KString& description) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return ourDB->createUserTableByDescription(description);
}

bool UserTableRows::getDescription(int table, KString& op_description) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  UserTable* userTable = findUserTable(table);
  if (userTable == nullptr) {
    return false;
  }
  op_description = userTable->getDescription();
  return true;
}

int UserTableRows::createRow(JNIEnv* env, int table, int frequentSamplingThresholdMs, int minDurationMs) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  UserTable* userTable = findUserTable(table);
  if (userTable == nullptr) {
    return kUnknownTable;
  }
  ThreadInfo* threadInfo = env != nullptr ? getThreadInfoJVMTI(nullptr) : nullptr;
  if (threadInfo != nullptr && threadInfo->myDisabled && !threadInfo->myTemporaryEnabled) {
    return kNoRow;
  }
  IndexPool& pool = userTable->getIndexPool();
  const int row = pool.nextIndex();
  if (row < 0) {
    return kNoRow;  // row ids exhausted
  }
  if (ourDB->myProbeTableLengthLimit != -1 && row >= ourDB->myProbeTableLengthLimit) {
    pool.releaseIndex(row);
    // Counted, so that the loss is said: in the log at the first, and in
    // every snapshot's properties (TableWriting.cpp).
    userTable->rowDropped();
    if (userTable->getDroppedRows() == 1) {
      Logger::message(KString("table \"") + userTable->getName() + "\" is full: it keeps at most " +
                      KString(static_cast<int64_t>(ourDB->myProbeTableLengthLimit)) +
                      " rows (probetablelengthlimit=); later rows are not kept, and snapshots count them");
    }
    return kNoRow;
  }
  int* record = userTable->getRecord(row);
  frequentSamplingRowCreated(table, row, frequentSamplingThresholdMs);

  if (userTable->getUptimeNsColumn() >= 0) {
    userTable->setLongColumn(record, userTable->getUptimeNsColumn(), ourUptimeProvider.getUptimeNs());
  }
  if (userTable->getSpentCpuNsColumn() >= 0) {
    userTable->setLongColumn(record, userTable->getSpentCpuNsColumn(), getCurrentThreadCPUTimeNs());
  }
  if (userTable->getThreadColumn() >= 0 && threadInfo != nullptr && threadInfo->ensureRows()) {
    userTable->setIntColumn(record, userTable->getThreadColumn(), threadInfo->myTRN);
  }
  if (userTable->getFrameColumn() >= 0 && env != nullptr && isLivePhase()) {
    userTable->setIntColumn(record, userTable->getFrameColumn(), currentProbedFrame(env));
  }
  // A row with a minimum duration stays hidden (written as deleted) until
  // its close shows that it lasted long enough.
  record[0] = minDurationMs > 0 ? -ourDB->myCurrentStamp : ourDB->myCurrentStamp;
  return row;
}

bool UserTableRows::closeRow(JNIEnv* env, int table, int row, int minDurationMs) {
  if (row == kNoRow) {
    return false;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  UserTable* userTable = findUserTable(table);
  if (userTable == nullptr) {
    return false;
  }
  if (!isReachableRow(userTable, row)) {
    logRefusal("row id", table, row, -1);
    return false;
  }
  frequentSamplingRowClosed(table, row);
  // Only a row that a creation handed out and no close deleted can be
  // closed: reviving an absent or deleted row would give it an owner while
  // its id is still free in the pool.
  int* record = userTable->findRecord(row);
  if (record == nullptr || isDeletedRow(userTable, record)) {
    return false;
  }
  const int stamp = ourDB->myCurrentStamp;

  bool firstClose = true;
  const int endColumn = userTable->getUptimeNsEndColumn();
  if (endColumn >= 0) {
    firstClose = userTable->getLongColumn(record, endColumn) == 0;
    const int64_t end = ourUptimeProvider.getUptimeNs();
    userTable->setLongColumn(record, endColumn, end);
    const int startColumn = userTable->getUptimeNsColumn();
    if (minDurationMs > 0 && startColumn >= 0 &&
        end - userTable->getLongColumn(record, startColumn) < static_cast<int64_t>(minDurationMs) * 1000000) {
      // deleteRecord leaves rows with a negative stamp alone (they count
      // as deleted already); a hidden row is live, so it is shown first.
      record[0] = stamp;
      userTable->deleteRecord(row, stamp);
      return false;
    }
  }
  const int cpuColumn = userTable->getSpentCpuNsColumn();
  if (cpuColumn >= 0 && firstClose) {
    // Either reading may have failed (-1): nothing is charged then.
    const int64_t start = userTable->getLongColumn(record, cpuColumn);
    const int64_t now = getCurrentThreadCPUTimeNs();
    const int64_t spent = start >= 0 && now >= 0 ? now - start : 0;
    userTable->setLongColumn(record, cpuColumn, spent > 0 ? spent : 0);
  }
  if (userTable->getThreadEndColumn() >= 0) {
    ThreadInfo* threadInfo = env != nullptr ? getThreadInfoJVMTI(nullptr) : nullptr;
    if (threadInfo != nullptr && threadInfo->ensureRows()) {
      userTable->setIntColumn(record, userTable->getThreadEndColumn(), threadInfo->myTRN);
    }
  }
  if (userTable->getFrameEndColumn() >= 0 && env != nullptr && isLivePhase()) {
    userTable->setIntColumn(record, userTable->getFrameEndColumn(), currentProbedFrame(env));
  }
  record[0] = stamp;
  return true;
}

// The column natives share one shape: "no row" answers without the lock,
// refused arguments answer like an unknown table, setters restamp the row.
namespace {

template <typename Result, typename Read>
Result readColumn(int table, int row, int column, int type, Result noRow, Result refused, Read read) {
  if (row == kNoRow) {
    return noRow;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  UserTable* userTable = findUserTable(table);
  if (userTable == nullptr) {
    return refused;
  }
  int* record = columnRow(userTable, table, row, column, type);
  return record == nullptr ? refused : read(userTable, record);
}

template <typename Write>
void writeColumn(int table, int row, int column, int type, Write write) {
  if (row == kNoRow) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  UserTable* userTable = findUserTable(table);
  if (userTable == nullptr) {
    return;
  }
  int* record = columnRow(userTable, table, row, column, type);
  if (record == nullptr || isDeletedRow(userTable, record)) {
    return;
  }
  write(userTable, record);
  // Setting a column shows a row hidden by its minimum duration.
  record[0] = ourDB->myCurrentStamp;
}

}  // namespace

int UserTableRows::getInt(int table, int row, int column) {
  return readColumn<int>(table, row, column, COLUMN_TYPE_INT, 0, kUnknownTable,
                          [column](UserTable* t, int* r) { return t->getIntColumn(r, column); });
}

void UserTableRows::setInt(int table, int row, int column, int value) {
  writeColumn(table, row, column, COLUMN_TYPE_INT,
              [column, value](UserTable* t, int* r) { t->setIntColumn(r, column, value); });
}

int64_t UserTableRows::getLong(int table, int row, int column) {
  return readColumn<int64_t>(table, row, column, COLUMN_TYPE_LONG, 0, kUnknownTable,
                             [column](UserTable* t, int* r) { return static_cast<int64_t>(t->getLongColumn(r, column)); });
}

void UserTableRows::setLong(int table, int row, int column, int64_t value) {
  writeColumn(table, row, column, COLUMN_TYPE_LONG,
              [column, value](UserTable* t, int* r) { t->setLongColumn(r, column, value); });
}

int UserTableRows::getForeignKey(int table, int row, int column) {
  return readColumn<int>(table, row, column, COLUMN_TYPE_FOREIGN_KEY, kNoRow, kUnknownTable,
                          [column](UserTable* t, int* r) { return t->getForeignKeyColumn(r, column); });
}

void UserTableRows::setForeignKey(int table, int row, int column, int value) {
  writeColumn(table, row, column, COLUMN_TYPE_FOREIGN_KEY,
              [column, value](UserTable* t, int* r) { t->setForeignKeyColumn(r, column, value); });
}

bool UserTableRows::getString(int table, int row, int column, KString& text) {
  bool hasText = false;
  readColumn<int>(table, row, column, COLUMN_TYPE_STRING, 0, 0, [&](UserTable* t, int* r) {
    const int stringId = t->getStringColumn(r, column);
    if (stringId != 0) {
      const StringRecord* string = ourDB->stringTable->findRecord(stringId);
      hasText = true;
      text = string != nullptr && string->body != nullptr ? string->body : "";
    }
    return 0;
  });
  return hasText;
}

void UserTableRows::setString(int table, int row, int column, const char* text) {
  writeColumn(table, row, column, COLUMN_TYPE_STRING, [&](UserTable* t, int* r) {
    t->setStringColumn(r, column, text == nullptr ? 0 : ourDB->stringPool->getDBIndex(text, true));
  });
}
