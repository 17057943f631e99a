#ifndef CVP_TESTS_SUPPORT_INJVMENGINETEST_H
#define CVP_TESTS_SUPPORT_INJVMENGINETEST_H

// An engine test that runs against the test process's own JVM: a fresh
// agent database as EngineTest gives it, the JVM's JVMTI environment taken
// as the agent's, and what the JVM printed before the test dropped, so that
// a test's checks of the JVM's output see only its own.

#include <gtest/gtest.h>
#include <jni.h>
#include <jvmti.h>

#include "foundation/JVMTIGlobals.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestJVM.h"

class InJVMEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myJNI = TestJVM::env();
    jvmtiEnv* jvmti = nullptr;
    ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_1), JNI_OK);
    ourJVMTI = jvmti;
    TestJVM::takeOutput();
  }

  JNIEnv* myJNI = nullptr;
};

#endif
