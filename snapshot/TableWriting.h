#ifndef CVP_SNAPSHOT_TABLEWRITING_H
#define CVP_SNAPSHOT_TABLEWRITING_H

// Writing a set of database tables: the table section of a snapshot file
// and the incremental table stream to the front end.
//
// Table section of a snapshot file, one record per table of the set, in
// ascending id order:
//   byte 0x2A ('*') | int32 table id | table body (AbstractTable::writeTable)
// Incremental table stream (the Core native writeTables):
//   (int32 table id | table body)* | int32 -1
// A table body is int32 count, then count rows of (int32 row id, stamp,
// fields), holding the rows changed after the reader's since-stamp.
//
// Callers hold ourLock when db is the agent's live database.

#include <jni.h>

#include "snapshot/TableSet.h"

class AbstractWriter;
class DB;
class InstanceCounting;
class Progress;

// Writes the tables of set. When db is the live database, derived data are
// refreshed first (thread names, instance counts, the unloaded classes
// found so far, wall times, the monitor-profiling duration): the caller
// looks for unloaded classes before it takes ourLock
// (ClassLoadingProbe::noticeUnloadedClasses, one JNI call per class where a collection may have
// unloaded one since its last look). sinceStamps: null (0 for every
// table) or one entry per id up to the set's bound and every chosen
// built-in id. An empty set writes nothing. progress must not be null.
void writeTables(JNIEnv* jni, DB* db, AbstractWriter& writer, const TableSet& set, int progressFrom,
                 int progressTo, Progress* progress, const int* sinceStamps, bool withTags,
                 InstanceCounting* instanceCounting);

// Every table of a snapshot file (mask 0x7efff, bound 128) with tags and
// since-stamp 0.
void writeAllTables(JNIEnv* jni, DB* db, AbstractWriter& writer, int progressFrom, int progressTo,
                    Progress* progress, InstanceCounting* instanceCounting);

// Number of since-stamp entries that a stream request over set reads.
int sinceStampsNeeded(const TableSet& set);

#endif
