#include "engines/InstanceCounting.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

// Serialises gatherings (see the header). Never destroyed: a gathering may
// still run on an application thread while the process exits.
KLock& gatheringLock() {
  static KLock* lock = new KLock();
  return *lock;
}

struct WalkState {
  InstanceCounting::SizeAndCount* counts;
  int length;
};

// Heap-walk callback: the class tag in ourJVMTI4 is the class's row index.
// Called for every object; no allocation, no lock.
jvmtiIterationControl JNICALL countInstanceCallback(jlong classTag, jlong size, jlong*, void* userData) {
  int row = (int)(uint32_t)(uint64_t)classTag;
  WalkState* state = static_cast<WalkState*>(userData);
  // 0: a class not counted (loaded after the class list was taken). Rows
  // are handed out only under the gathering lock, so every tag seen here is
  // below the length taken after tagging.
  if (row > 0 && row < state->length) {
    state->counts[row].count++;
    state->counts[row].size += size;
  }
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

InstanceCounting::InstanceCounting(JNIEnv* jni, DB* db, int tableSet, Source source)
    : myDB(db), myCounts(nullptr), myCountsLength(0), myRowBound(0), myAwaitsCounts(false), myNewNames(16) {
  if ((tableSet & kInstanceCountsTableBit) == 0 || db == nullptr || db != ourDB) return;
  if (ourJVMTI4 == nullptr || ourJVMTI == nullptr) return;
  if (ourIsJRockit && ourVMDeathCalled) return;
  if (!tagClasses(jni)) return;
  if (source == kHeapDump) {
    myAwaitsCounts = true;
  } else {
    walk();
  }
}

InstanceCounting::~InstanceCounting() {
  if (myNewNames.size() > 0) {
    // Gathered but never written (the snapshot file could not be opened,
    // the writer stopped early). The classes keep their tags, and a later
    // gathering names only untagged classes: the names go in now or never.
    LockHolder holder(&ourLock, LOCK_PLACE);
    writeNewNames();
  }
}

void InstanceCounting::writeNewNames() {
  DBTable<InstanceCountsRecord>* table = myDB->instanceCountsTable;
  const int stamp = myDB->myCurrentStamp;
  for (int i = 0; i < myNewNames.size(); i++) {
    const NewName& entry = myNewNames.get(i);
    InstanceCountsRecord* record = table->getRecord(entry.row);
    record->classSid = entry.name == nullptr ? 0 : myDB->stringPool->getDBIndex(entry.name, true);
    record->stamp = stamp;
    delete[] entry.name;
  }
  myNewNames.clear();
}

bool InstanceCounting::failed(const char* step, jvmtiError error) {
  if (error == JVMTI_ERROR_NONE) return false;
  myError = KString(step) + " failed: " + jvmtiErrorText(error);
  Logger::message(KString("instance counts not gathered: ") + myError, nullptr);
  return true;
}

bool InstanceCounting::tagClasses(JNIEnv* jni) {
  // Every JVMTI failure here ends the gathering with an error (the VM is
  // usually on its way out: wrong phase); the application goes on.
  LockHolder holder(&gatheringLock(), LOCK_PLACE);
  IndexPool& pool = myDB->instanceCountsTable->getIndexPool();

  JNILocalFrame frame(jni, JNILocalFrame::kSpare);
  jint classCount = 0;
  KJVMTIMemory<jclass> classes;
  if (failed("listing the classes", ourJVMTI->GetLoadedClasses(&classCount, classes.receive()))) return false;
  frame.ensure(classCount);
  for (int i = 0; i < classCount; i++) {
    jclass klass = classes.get()[i];
    jlong tag = 0;
    if (failed("reading a class tag", ourJVMTI4->GetTag(klass, &tag))) return false;
    if (tag == 0) {
      KJVMTIMemory<char> signature;
      jvmtiError error = ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr);
      // A class can be unloaded between the list and this call; it has no
      // instances left to count then.
      if (error == JVMTI_ERROR_NONE && signature.get() != nullptr) {
        int row = pool.nextIndex();
        if (row > 0) {
          if (failed("tagging a class", ourJVMTI4->SetTag(klass, (jlong)row))) {
            pool.releaseIndex(row);
            return false;
          }
          myNewNames.add(NewName{row, classSignature2fqName(signature.get())});
        }
      } else if (error != JVMTI_ERROR_INVALID_CLASS && failed("naming a class", error)) {
        return false;
      }
    }
    jni->DeleteLocalRef(klass);
  }

  // Every row handed out so far is below the pool's next fresh index.
  myRowBound = pool.peekNextIndex();
  if (myRowBound < 1) myRowBound = 1;
  return true;
}

void InstanceCounting::walk() {
  myAwaitsCounts = false;
  // Without the gathering lock: rows handed out since the tagging are at or
  // above the bound and go uncounted, and a capture that walks here holds
  // the application's threads suspended, one of which may hold that lock.
  std::unique_ptr<SizeAndCount[]> counts(new SizeAndCount[myRowBound]);
  WalkState state{counts.get(), myRowBound};
  if (failed("walking the heap", iterateOverHeapEither(ourJVMTI4, countInstanceCallback, &state))) return;
  myCounts = std::move(counts);
  myCountsLength = myRowBound;
}

void InstanceCounting::takeCounts(const jclass* classes, const SizeAndCount* counts, int classCount) {
  myAwaitsCounts = false;
  std::unique_ptr<SizeAndCount[]> rows(new SizeAndCount[myRowBound]);
  for (int i = 0; i < classCount; i++) {
    if (counts[i].count == 0 && counts[i].size == 0) continue;
    jlong tag = 0;
    if (failed("reading a class tag", ourJVMTI4->GetTag(classes[i], &tag))) return;
    int row = (int)(uint32_t)(uint64_t)tag;
    if (row <= 0 || row >= myRowBound) continue;  // loaded after the tagging: not counted
    rows[row].count += counts[i].count;
    rows[row].size += counts[i].size;
  }
  myCounts = std::move(rows);
  myCountsLength = myRowBound;
}

void InstanceCounting::updateDatabase() {
  if (myCounts == nullptr) return;
  writeNewNames();
  DBTable<InstanceCountsRecord>* table = myDB->instanceCountsTable;
  const int stamp = myDB->myCurrentStamp;
  // Rows exist only below the length taken at the walk (the pool is used by
  // gatherings alone); a class whose instances all went gets 0 and 0.
  for (int row = 1; row < myCountsLength; row++) {
    const SizeAndCount& found = myCounts[row];
    InstanceCountsRecord* record = table->findRecord(row);
    if (record == nullptr) {
      if (found.count == 0 && found.size == 0) continue;
      record = table->getRecord(row);
    }
    if (record->count != found.count || record->bytes != found.size) {
      record->count = found.count;
      record->bytes = found.size;
      record->stamp = stamp;
    }
  }
}
