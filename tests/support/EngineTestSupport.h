#ifndef CVP_TESTS_SUPPORT_ENGINETESTSUPPORT_H
#define CVP_TESTS_SUPPORT_ENGINETESTSUPPORT_H

#include <gtest/gtest.h>

#include <new>

#include "database/DB.h"
#include "engines/Filter.h"
#include "engines/KFrameStorage.h"
#include "engines/KMethod.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"

// Each test gets a fresh agent database, as Agent_OnLoad makes it, and the
// engines' process-wide state as it is when the library has just been
// loaded (the registry caches, thread numbering, dead-thread queue, filters
// and the call tree's start-up frame).
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ourIntTriple2MethodIndex.clear();
    ourMethodID2MethodIndex.clear();
    ThreadInfo::ourRunningNumber = 0;
    ThreadInfo::ourIndexForTFIPool.clearIndexPool();
    ourDeadThreadTRNs.clear();
    ourDeadThreadRecordIndexes.clear();
    ourDeadThreadWindowStart = 0;
    ourEndedThreadCount = 0;
    ourAllThreadInfos.clear();
    ourVirtualThreadInfos.clear();
    Filter::ourFilters.deleteContent();
    Filter::ourWithInclusiveFilters = false;
    ourFrameStorage.~KFrameStorage();
    new (&ourFrameStorage) KFrameStorage();
    ourStatus = INITIAL_STATUS;
    DB::createAndInitializeDB(-1, -1, "", createPseudoThreads);
  }

  void TearDown() override {
    delete ourOldestDeadThreads;
    delete ourVMStartThread;
    ourOldestDeadThreads = nullptr;
    ourVMStartThread = nullptr;
    delete ourDB;
    ourDB = nullptr;
  }

  static const char* text(int stringId) {
    const StringRecord* record = ourDB->stringTable->findRecord(stringId);
    return record == nullptr || record->body == nullptr ? nullptr : record->body;
  }

  static MethodRecord* method(int index) { return ourDB->methodTable->getRecord(index); }
  static FrameRecord* frame(int index) { return ourDB->frameTable->getRecord(index); }
};

#endif
