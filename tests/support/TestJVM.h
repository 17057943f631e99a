#ifndef CVP_TESTS_SUPPORT_TESTJVM_H
#define CVP_TESTS_SUPPORT_TESTJVM_H

#include <jni.h>

#include <string>

// One JVM per test process, created on first use from the installed JDK's
// libjvm.so with -Xcheck:jni. Everything the JVM prints (checked-JNI warnings
// included) goes through a vfprintf hook into a buffer, so a test can fail on
// any warning. Death tests must use the "threadsafe" style: the child re-runs
// the test from the start and creates its own JVM.
class TestJVM {
public:
  static JavaVM* vm();
  static JNIEnv* env();

  // Everything the JVM has printed since the last call, then empties it.
  static std::string takeOutput();
};

// Fails the current test when the JVM printed a JNI warning or error.
void expectNoJNIWarnings();

#endif
