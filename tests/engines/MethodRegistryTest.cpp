#include <string>
#include <vector>

#include "database/StringPool.h"
#include "engines/MethodIDProvider.h"
#include "foundation/KLock.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class MethodRegistryTest : public EngineTest {};

TEST_F(MethodRegistryTest, OneRowPerIdentityWhicheverWayTheMethodIsMet) {
  ourDB->myCurrentStamp = 4;
  int byName = KMethod::getByName("run", "()V", "java.lang.Thread");
  EXPECT_GT(byName, 0);
  const MethodRecord* record = method(byName);
  EXPECT_STREQ(text(record->nameSid), "run");
  EXPECT_STREQ(text(record->signatureSid), "()V");
  EXPECT_STREQ(text(record->classSid), "java.lang.Thread");
  EXPECT_EQ(record->stamp, 4);

  int rows = ourDB->methodTable->getIndexPool().peekNextIndex();
  EXPECT_EQ(getMethodByName("Ljava/lang/Thread;", "run", "()V"), byName);
  EXPECT_EQ(MethodIDProvider().getMethodID("java/lang/Thread", "run", "()V"), byName);
  EXPECT_EQ(MethodIDProvider().getMethodID("Ljava/lang/Thread;", "run", "()V"), byName);
  EXPECT_EQ(ourDB->methodTable->getIndexPool().peekNextIndex(), rows);

  EXPECT_NE(KMethod::getByName("run", "(I)V", "java.lang.Thread"), byName);
  EXPECT_NE(KMethod::getByName("run", "()V", "java.lang.Runnable"), byName);
}

TEST_F(MethodRegistryTest, ClassSignaturesBecomeDottedJavaNames) {
  struct Case {
    const char* signature;
    const char* className;
  } cases[] = {
      {"Ljava/util/Map$Entry;", "java.util.Map$Entry"},
      {"[Ljava/lang/String;", "java.lang.String[]"},
      {"[[I", "int[][]"},
      {"LNoPackage;", "NoPackage"},
  };
  for (const Case& c : cases) {
    int index = getMethodByName(c.signature, "m", "()V");
    EXPECT_STREQ(text(method(index)->classSid), c.className) << c.signature;
  }
}

TEST_F(MethodRegistryTest, FlagsFromTheNamesAreSetWhenTheRowIsMade) {
  struct Case {
    const char* className;
    const char* methodName;
    int flags;
  } cases[] = {
      {"com.corvane.runtime.Callback", "cvpMethodEntry0", kMethodAgentCallback},
      {"com.corvane.runtime.Callback", "onEnter", kMethodAgentCallback | kMethodProbeCallback},
      {"com.corvane.runtime.CallbackHelper", "run", 0},
      {"java.io.FileInputStream", "$$CVP$$readBytes", kMethodAgentCallback},
      {"java.io.FileInputStream", "readBytes$$CVP$$", 0},
      {"my.Probe", "onEnter", kMethodProbeCallback},
      {"my.Probe", "onReturn", kMethodProbeCallback},
      {"my.Probe", "onUncaughtException", kMethodProbeCallback},
      {"my.Probe", "onUncaughtExceptionExt", kMethodProbeCallback},
      {"my.Probe", "onEnterX", 0},
      {"my.Probe", "onenter", 0},
      {"", pseudoFrameInfo(PseudoFrame::kStartupAllocations).name, 0},
  };
  for (const Case& c : cases) {
    int index = KMethod::getByName(c.methodName, "()V", c.className);
    EXPECT_EQ(method(index)->flags, c.flags) << c.className << "." << c.methodName;
  }
}

TEST_F(MethodRegistryTest, NewRowsAreFilteredWithTheLoadedFilters) {
  // Before any reload no filter is loaded: nothing is filtered.
  EXPECT_EQ(method(KMethod::getByName("valueOf", "(I)Ljava/lang/String;", "java.lang.String"))->flags, 0);

  Filter::reloadFilters(KString("java.*"), KString(""));
  int fresh = KMethod::getByName("wait", "()V", "java.lang.Object");
  EXPECT_EQ(method(fresh)->flags, kMethodFiltered | kMethodWait);
  EXPECT_EQ(method(fresh)->stamp, ourDB->myCurrentStamp);
}

// Many classes with the same few method names and signatures, as class
// churn makes them: the identity index, which keeps only method indexes and
// reads the triples from the rows, must tell every method apart across its
// growth and find each again without a new row; after clear() (a new
// database) it knows none.
TEST_F(MethodRegistryTest, IdentityIndexTellsManyLookalikeMethodsApartAcrossGrowth) {
  const char* names[] = {"<init>", "run", "m1", "m2"};
  const char* signatures[] = {"()V", "(I)I"};
  std::vector<int> made;
  for (int c = 0; c < 30000; c++) {
    const std::string className = "churn.R" + std::to_string(c / 2000) + "C" + std::to_string(c % 2000);
    for (const char* name : names) {
      for (const char* signature : signatures) made.push_back(KMethod::getByName(name, signature, className.c_str()));
    }
  }
  const int rows = ourDB->methodTable->getIndexPool().peekNextIndex();
  EXPECT_EQ(static_cast<int>(made.size()), ourIntTriple2MethodIndex.size());
  size_t i = 0;
  for (int c = 0; c < 30000; c++) {
    const std::string className = "churn.R" + std::to_string(c / 2000) + "C" + std::to_string(c % 2000);
    for (const char* name : names) {
      for (const char* signature : signatures) {
        ASSERT_EQ(made[i++], KMethod::getByName(name, signature, className.c_str())) << className << "." << name;
      }
    }
  }
  EXPECT_EQ(rows, ourDB->methodTable->getIndexPool().peekNextIndex());
  for (size_t k = 1; k < made.size(); k++) ASSERT_NE(made[k - 1], made[k]);

  const IntTriple first(method(made[0])->nameSid, method(made[0])->signatureSid, method(made[0])->classSid);
  EXPECT_EQ(made[0], ourIntTriple2MethodIndex.get(first));
  ourIntTriple2MethodIndex.clear();
  EXPECT_EQ(0, ourIntTriple2MethodIndex.get(first));
  EXPECT_EQ(0, ourIntTriple2MethodIndex.size());
}

// Once the agent runs, the registry, the frame storage, the agent's string
// pool, its tables' row ids and a thread's rows stop a thread that comes in
// without ourLock (the sampler's deferred captures once asked the registry
// so, while an application thread added to the same tables under the lock).
// Checked in the debug and the sanitizer builds only.
class MethodRegistryLockDeathTest : public EngineTest {
 protected:
  void TearDown() override {
    ourLockChecksArmed = false;
    EngineTest::TearDown();
  }
};

TEST_F(MethodRegistryLockDeathTest, EntryPointsRefuseCallersWithoutOurLock) {
  if (!CVP_LOCK_CHECKS_BUILT) {
    GTEST_SKIP() << "lock checks are built into debug and sanitizer builds only";
  }
  ourLockChecksArmed = true;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    EXPECT_GT(KMethod::getByName("run", "()V", "java.lang.Thread"), 0);
    EXPECT_GT(ourFrameStorage.getChild(0, 1), 0);
    EXPECT_GT(ourDB->stringPool->getDBIndex("held", true), 0);
  }
  EXPECT_DEATH(KMethod::getByName("run", "()V", "java.lang.Thread"), "ourLock held");
  EXPECT_DEATH(ourFrameStorage.getChild(0, 1), "ourLock held");
  EXPECT_DEATH(ourDB->stringPool->getDBIndex("held", true), "ourLock held");
  EXPECT_DEATH(isCallbackClassMethodIndex(1), "ourLock held");
  EXPECT_DEATH(ourDB->threadTable->getIndexPool().nextIndex(), "ourLock held");
  EXPECT_DEATH(ThreadInfo::ourIndexForTFIPool.nextIndex(), "ourLock held");
  ThreadInfo rowless{ThreadInfo::WithoutRows{}};
  EXPECT_DEATH(rowless.ensureRows(), "ourLock held");
  // Another database's pool and rows (the front end's) are its owner's to
  // guard.
  DB other(-1, -1);
  EXPECT_GT(other.stringPool->getDBIndex("unguarded", true), 0);
  EXPECT_GE(other.threadTable->getIndexPool().nextIndex(), 0);
}

}  // namespace
