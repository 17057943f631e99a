/*
 * Tests the JVMTI helpers with a JVMTI environment from the test JVM: memory allocation and the
 * KJVMTIMemory holder, thread info kept in thread-local storage, the heap walk of
 * iterateOverHeapEither, and the functions that follow the VM vendor. SetUp stores the environment
 * in the global ourJVMTI before any test runs, and TearDown puts ourIsJRockit back to false so the
 * vendor setting of one test does not reach the next.
 */
#include "foundation/JVMTIHelpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "engines/ThreadInfo.h"
#include "foundation/JVMTIGlobals.h"
#include "tests/support/TestJVM.h"

namespace {

class JVMTIHelpersTest : public testing::Test {
protected:
  void SetUp() override {
    myEnv = TestJVM::env();
    jvmtiEnv* jvmti = nullptr;
    // GetEnv with JVMTI_VERSION_1_1 gives a JVMTI environment of that version; anything but JNI_OK
    // stops the test.
    ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1), JNI_OK);
    ourJVMTI = jvmti;
    TestJVM::takeOutput();
  }
  void TearDown() override {
    ourIsJRockit = false;
    expectNoJNIWarnings();
  }
  JNIEnv* myEnv = nullptr;
};

TEST_F(JVMTIHelpersTest, AllocateAndDeallocate) {
  void* empty = allocate(0);  // not fatal; whatever JVMTI gives for 0 bytes
  deallocate(empty);
  auto* memory = static_cast<char*>(allocate(64));
  ASSERT_NE(memory, nullptr);
  memory[63] = 'x';
  deallocate(memory);
  // A null pointer is accepted and does nothing fatal.
  deallocate(nullptr);
}

TEST_F(JVMTIHelpersTest, MemoryHolderGivesBackWhatJVMTIReturned) {
  jclass klass = myEnv->FindClass("java/lang/String");
  ASSERT_NE(klass, nullptr);
  KJVMTIMemory<char> signature;
  // receive() hands out the address for JVMTI to fill, and get() then gives the filled buffer.
  ASSERT_EQ(ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr), JVMTI_ERROR_NONE);
  EXPECT_STREQ(signature.get(), "Ljava/lang/String;");
  // receive() again releases the first buffer before the second call fills it.
  ASSERT_EQ(ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr), JVMTI_ERROR_NONE);
  EXPECT_STREQ(signature.get(), "Ljava/lang/String;");
  myEnv->DeleteLocalRef(klass);
}

TEST_F(JVMTIHelpersTest, ThreadInfoComesFromThreadLocalStorageInTheLivePhase) {
  // A null thread means the current thread; with nothing stored, getThreadInfoJVMTI gives null.
  ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, nullptr), JVMTI_ERROR_NONE);
  EXPECT_EQ(getThreadInfoJVMTI(nullptr), nullptr);
  int marker = 0;
  ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, &marker), JVMTI_ERROR_NONE);
  // The stored pointer comes back unchanged. It is cleared afterwards, so no later code finds the
  // address of this test's local variable.
  EXPECT_EQ(static_cast<void*>(getThreadInfoJVMTI(nullptr)), static_cast<void*>(&marker));
  ASSERT_EQ(ourJVMTI->SetThreadLocalStorage(nullptr, nullptr), JVMTI_ERROR_NONE);
}

struct HeapWalk {
  std::vector<bool> taggedInOrder;
};

// Records, per object visited, whether it carries a non-zero tag, and lets the walk go on.
jvmtiIterationControl JNICALL recordObject(jlong, jlong, jlong* tag, void* userData) {
  static_cast<HeapWalk*>(userData)->taggedInOrder.push_back(*tag != 0);
  return JVMTI_ITERATION_CONTINUE;
}

TEST_F(JVMTIHelpersTest, HeapWalkReportsTaggedObjectsFirstOnJRockit) {
  jvmtiCapabilities capabilities = {};
  capabilities.can_tag_objects = 1;
  if (ourJVMTI->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) {
    GTEST_SKIP() << "can_tag_objects not available in the live phase";
  }
  jclass klass = myEnv->FindClass("java/lang/Object");
  jmethodID init = myEnv->GetMethodID(klass, "<init>", "()V");
  jobject object = myEnv->NewObject(klass, init);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(ourJVMTI->SetTag(object, 42), JVMTI_ERROR_NONE);

  HeapWalk once;
  // The plain walk must see at least one tagged object and some untagged ones; their order is not
  // checked.
  ASSERT_EQ(iterateOverHeapEither(ourJVMTI, recordObject, &once), JVMTI_ERROR_NONE);
  size_t tagged = 0;
  for (bool t : once.taggedInOrder) {
    tagged += t ? 1 : 0;
  }
  EXPECT_GE(tagged, 1u);
  EXPECT_GT(once.taggedInOrder.size(), tagged);

  // With ourIsJRockit set, the same number of tagged objects must come first and every untagged
  // one after them: object i is tagged exactly when i < tagged.
  ourIsJRockit = true;
  HeapWalk twice;
  ASSERT_EQ(iterateOverHeapEither(ourJVMTI, recordObject, &twice), JVMTI_ERROR_NONE);
  ASSERT_GT(twice.taggedInOrder.size(), tagged);
  for (size_t i = 0; i < twice.taggedInOrder.size(); i++) {
    EXPECT_EQ(twice.taggedInOrder[i], i < tagged) << "object " << i;
  }
  // The tag is removed so the object is no longer marked for later walks.
  ASSERT_EQ(ourJVMTI->SetTag(object, 0), JVMTI_ERROR_NONE);
  myEnv->DeleteLocalRef(object);
  myEnv->DeleteLocalRef(klass);
}

TEST(JVMTIHelpers, VMFlagFunctionsFollowTheVendor) {
  // isFlagUsed and isInterfaceFieldsBeforeOther are true only for IBM, and
  // isFieldOrderBySpecification is false there; the flag is put back to false at the end.
  ourIsIBM = false;
  EXPECT_FALSE(isFlagUsed());
  EXPECT_FALSE(isInterfaceFieldsBeforeOther());
  ourIsIBM = true;
  EXPECT_TRUE(isFlagUsed());
  EXPECT_TRUE(isInterfaceFieldsBeforeOther());
  EXPECT_FALSE(isFieldOrderBySpecification());
  ourIsIBM = false;
}

}  // namespace
