/*
 * Creates the one JVM of the test process on first use and collects what it prints. createVM loads
 * libjvm.so with dlopen and starts it with JNI_CreateJavaVM. It aborts the process if any step
 * fails. The vfprintf hook appends each formatted message to a shared string under a mutex and
 * also echoes it to the JVM's stream. vm() creates the JVM once, env() attaches the calling thread
 * when it is not yet attached, and takeOutput() hands over and empties the collected text, which
 * expectNoJNIWarnings then searches for warnings.
 */
#include "tests/support/TestJVM.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex ourOutputMutex;
std::string* ourOutput = new std::string();  // never freed: JVM threads print until exit
JavaVM* ourVM = nullptr;

extern "C" jint JNICALL captureVfprintf(FILE* stream, const char* format, va_list args) {
  char buffer[4096];
  va_list copy;
  // vsnprintf formats from a copy, so the caller's argument list itself is not consumed.
  va_copy(copy, args);
  int n = std::vsnprintf(buffer, sizeof(buffer), format, copy);
  va_end(copy);
  {
    std::lock_guard<std::mutex> holder(ourOutputMutex);
    ourOutput->append(buffer);
  }
  // Keep the text visible in the test log as well.
  std::fputs(buffer, stream != nullptr ? stream : stderr);
  return n;
}

typedef jint(JNICALL* CreateJavaVMFunction)(JavaVM**, void**, void*);

// The build's JDK, unless the environment names another JDK's libjvm.so (a
// test registered once per JDK).
const char* libjvmPath() {
  const char* chosen = std::getenv("CVP_TEST_LIBJVM");
  return chosen != nullptr && chosen[0] != 0 ? chosen : CVP_TEST_LIBJVM;
}

JavaVM* createVM() {
  void* lib = dlopen(libjvmPath(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", libjvmPath(), dlerror());
    std::abort();
  }
  auto create = reinterpret_cast<CreateJavaVMFunction>(dlsym(lib, "JNI_CreateJavaVM"));
  if (create == nullptr) {
    std::fprintf(stderr, "no JNI_CreateJavaVM in %s\n", libjvmPath());
    std::abort();
  }
  // -Xcheck:jni makes the JVM print JNI misuse, which the hook captures; with ignoreUnrecognized
  // false, an unknown option makes creation fail and abort.
  JavaVMOption options[4];
  options[0].optionString = const_cast<char*>("-Xcheck:jni");
  options[1].optionString = const_cast<char*>("vfprintf");
  options[1].extraInfo = reinterpret_cast<void*>(&captureVfprintf);
  options[2].optionString = const_cast<char*>("-Xmx64m");
  options[3].optionString = const_cast<char*>("-Xss1m");
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_8;
  args.nOptions = 4;
  args.options = options;
  args.ignoreUnrecognized = JNI_FALSE;
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jint rc = create(&vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK) {
    std::fprintf(stderr, "JNI_CreateJavaVM failed: %d\n", static_cast<int>(rc));
    std::abort();
  }
  return vm;
}

}  // namespace

JavaVM* TestJVM::vm() {
  static std::once_flag once;
  // call_once makes concurrent first callers share a single creation.
  std::call_once(once, [] { ourVM = createVM(); });
  return ourVM;
}

JNIEnv* TestJVM::env() {
  JNIEnv* env = nullptr;
  // GetEnv fails on a thread the JVM does not know yet; such a thread is attached, and the test
  // aborts if that fails.
  if (vm()->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
    if (vm()->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
      std::abort();
    }
  }
  return env;
}

std::string TestJVM::takeOutput() {
  std::lock_guard<std::mutex> holder(ourOutputMutex);
  std::string result;
  // Swapping under the same lock empties the buffer in one step, so text printed between a read
  // and a clear is not lost.
  result.swap(*ourOutput);
  return result;
}

void expectNoJNIWarnings() {
  std::string output = TestJVM::takeOutput();
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  EXPECT_EQ(output.find("FATAL ERROR"), std::string::npos) << output;
}
