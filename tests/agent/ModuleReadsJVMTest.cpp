// The module reads that let instrumented classes of named modules call the
// Callback class (agent/ModuleReads.cpp), on a JVM created in this process
// (-Xcheck:jni): while another thread holds ourLock, as a thread that
// waits in an event handler may hold the VM's lock on a class the reads'
// Java code needs, the VMInit pass and the ClassPrepare of a class of a
// module made at run time both finish, and the modules read Callback's;
// and a loader the application drops is collected, whatever modules of its
// the reads looked at.

#include <gtest/gtest.h>
#include <jvmti.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ClassBuilder.h"
#include "agent/ModuleReads.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KLock.h"
#include "tests/support/TestJVM.h"

namespace {

// Far beyond what the steps take with the lock free; a step that waits for
// ourLock makes the holder give up after it, and the test fail.
constexpr auto kHoldBound = std::chrono::seconds(15);

// Holds ourLock on a thread of its own until let go, or until kHoldBound.
class OtherThreadHoldsOurLock {
 public:
  OtherThreadHoldsOurLock() : myThread([this] { hold(); }) {
    std::unique_lock<std::mutex> guard(myMutex);
    myChanged.wait(guard, [this] { return myHolding; });
  }
  ~OtherThreadHoldsOurLock() {
    {
      std::lock_guard<std::mutex> guard(myMutex);
      myLetGo = true;
    }
    myChanged.notify_all();
    myThread.join();
  }
  // Whether it held the lock all along, not giving up for a waiter.
  bool stillHolding() {
    std::lock_guard<std::mutex> guard(myMutex);
    return myHolding;
  }

 private:
  void hold() {
    LockHolder holder(&ourLock, LOCK_PLACE);
    std::unique_lock<std::mutex> guard(myMutex);
    myHolding = true;
    myChanged.notify_all();
    myChanged.wait_for(guard, kHoldBound, [this] { return myLetGo; });
    myHolding = false;
  }

  std::mutex myMutex;
  std::condition_variable myChanged;
  bool myHolding = false;
  bool myLetGo = false;
  std::thread myThread;
};

jobject call(JNIEnv* jni, jclass owner, const char* name, const char* signature, bool isStatic, jobject target, ...) {
  jmethodID method = isStatic ? jni->GetStaticMethodID(owner, name, signature) : jni->GetMethodID(owner, name, signature);
  EXPECT_NE(method, nullptr) << name;
  va_list args;
  va_start(args, target);
  jobject result = isStatic ? jni->CallStaticObjectMethodV(owner, method, args)
                            : jni->CallObjectMethodV(target, method, args);
  va_end(args);
  EXPECT_FALSE(jni->ExceptionCheck()) << name;
  return result;
}

// A class of the module in directory, loaded (not initialised) in a layer
// of its own above the boot layer, as an application server makes one.
jclass classOfNewLayer(JNIEnv* jni, const char* directory, const char* moduleName, const char* className) {
  jclass paths = jni->FindClass("java/nio/file/Paths");
  jclass pathClass = jni->FindClass("java/nio/file/Path");
  jclass stringClass = jni->FindClass("java/lang/String");
  jobject path = call(jni, paths, "get", "(Ljava/lang/String;[Ljava/lang/String;)Ljava/nio/file/Path;", true, nullptr,
                      jni->NewStringUTF(directory), jni->NewObjectArray(0, stringClass, nullptr));
  jobjectArray onePath = jni->NewObjectArray(1, pathClass, path);
  jclass finders = jni->FindClass("java/lang/module/ModuleFinder");
  const char* of = "([Ljava/nio/file/Path;)Ljava/lang/module/ModuleFinder;";
  jobject finder = call(jni, finders, "of", of, true, nullptr, onePath);
  jobject none = call(jni, finders, "of", of, true, nullptr, jni->NewObjectArray(0, pathClass, nullptr));
  jclass sets = jni->FindClass("java/util/Set");
  jobject roots = call(jni, sets, "of", "(Ljava/lang/Object;)Ljava/util/Set;", true, nullptr,
                       jni->NewStringUTF(moduleName));
  jclass layers = jni->FindClass("java/lang/ModuleLayer");
  jobject boot = call(jni, layers, "boot", "()Ljava/lang/ModuleLayer;", true, nullptr);
  jobject bootConfiguration = call(jni, layers, "configuration", "()Ljava/lang/module/Configuration;", false, boot);
  jclass configurations = jni->FindClass("java/lang/module/Configuration");
  jobject configuration = call(jni, configurations, "resolve",
                               "(Ljava/lang/module/ModuleFinder;Ljava/lang/module/ModuleFinder;Ljava/util/Collection;)"
                               "Ljava/lang/module/Configuration;",
                               false, bootConfiguration, finder, none, roots);
  jclass loaders = jni->FindClass("java/lang/ClassLoader");
  jobject systemLoader = call(jni, loaders, "getSystemClassLoader", "()Ljava/lang/ClassLoader;", true, nullptr);
  jobject layer = call(jni, layers, "defineModulesWithOneLoader",
                       "(Ljava/lang/module/Configuration;Ljava/lang/ClassLoader;)Ljava/lang/ModuleLayer;", false, boot,
                       configuration, systemLoader);
  jobject loader = call(jni, layers, "findLoader", "(Ljava/lang/String;)Ljava/lang/ClassLoader;", false, layer,
                        jni->NewStringUTF(moduleName));
  jclass classes = jni->FindClass("java/lang/Class");
  return static_cast<jclass>(call(jni, classes, "forName",
                                  "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;", true, nullptr,
                                  jni->NewStringUTF(className), JNI_FALSE, loader));
}

bool reads(JNIEnv* jni, jobject module, jobject other) {
  jclass modules = jni->FindClass("java/lang/Module");
  jmethodID canRead = jni->GetMethodID(modules, "canRead", "(Ljava/lang/Module;)Z");
  const bool answer = jni->CallBooleanMethod(module, canRead, other) == JNI_TRUE;
  EXPECT_FALSE(jni->ExceptionCheck());
  return answer;
}

// A Callback class of the boot loader's unnamed module, where the class
// archive puts the real one.
jclass defineCallbackClass(JNIEnv* jni) {
  ClassBuilder builder;
  builder.thisName = "com/corvane/runtime/Callback";
  const Bytes bytes = builder.build();
  return jni->DefineClass("com/corvane/runtime/Callback", nullptr, reinterpret_cast<const jbyte*>(bytes.data()),
                          static_cast<jsize>(bytes.size()));
}

// A class of a loader of its own, in the loader's unnamed module.
jclass classOfNewLoader(JNIEnv* jni) {
  jclass urlClass = jni->FindClass("java/net/URL");
  jclass loaders = jni->FindClass("java/net/URLClassLoader");
  jmethodID make = jni->GetMethodID(loaders, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V");
  jobject loader = jni->NewObject(loaders, make, jni->NewObjectArray(0, urlClass, nullptr), nullptr);
  EXPECT_FALSE(jni->ExceptionCheck());
  ClassBuilder builder;
  builder.thisName = "cvptest/Dropped";
  const Bytes bytes = builder.build();
  return jni->DefineClass("cvptest/Dropped", loader, reinterpret_cast<const jbyte*>(bytes.data()),
                          static_cast<jsize>(bytes.size()));
}

jobject loaderOf(JNIEnv* jni, jclass klass) {
  jclass classes = jni->FindClass("java/lang/Class");
  return call(jni, classes, "getClassLoader", "()Ljava/lang/ClassLoader;", false, klass);
}

void collect(JNIEnv* jni) {
  jclass system = jni->FindClass("java/lang/System");
  jni->CallStaticVoidMethod(system, jni->GetStaticMethodID(system, "gc", "()V"));
  EXPECT_FALSE(jni->ExceptionCheck());
  jni->DeleteLocalRef(system);
}

TEST(ModuleReadsJVMTest, TheReadsAreMadeWhileAnotherThreadHoldsOurLock) {
  JNIEnv* jni = TestJVM::env();
  jvmtiEnv* jvmti = nullptr;
  ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_11), JNI_OK);
  ourJVMTI = jvmti;
  ASSERT_EQ(jni->PushLocalFrame(128), JNI_OK);  // the layer's making takes a few dozen
  jclass callback = defineCallbackClass(jni);
  ASSERT_NE(callback, nullptr);
  jobject callbackModule = jni->GetModule(callback);
  jclass object = jni->FindClass("java/lang/Object");
  jobject base = jni->GetModule(object);
  ASSERT_FALSE(reads(jni, base, callbackModule));

  ModuleReads::setNeeded(true);
  {
    OtherThreadHoldsOurLock other;
    ModuleReads::onVMInit(jni);
    EXPECT_TRUE(other.stillHolding()) << "the VMInit pass waited for ourLock";
    EXPECT_TRUE(reads(jni, base, callbackModule)) << "a module of the boot layer";
    // Made after the VMInit pass: only its class's prepare adds its read.
    jclass member = classOfNewLayer(jni, CVP_LAYER_MODULE_DIR, "cvptest.layer", "cvptest.layer.Member");
    ASSERT_NE(member, nullptr);
    jobject memberModule = jni->GetModule(member);
    ASSERT_FALSE(reads(jni, memberModule, callbackModule));
    ModuleReads::onClassPrepare(jni, member);
    EXPECT_TRUE(other.stillHolding()) << "the ClassPrepare waited for ourLock";
    EXPECT_TRUE(reads(jni, memberModule, callbackModule)) << "the new layer's module";
  }
  jni->PopLocalFrame(nullptr);
  expectNoJNIWarnings();
}

// A module holds its class loader: neither the modules made to read
// Callback's nor the one last seen may keep a loader the application
// dropped, and its classes, from being unloaded. (Held by global
// references, the loader of the last class prepared stayed until a class
// of another module came: a class unloaded in the application's run was
// never unloaded under the agent.)
TEST(ModuleReadsJVMTest, ALoaderDroppedAfterItsClassesWerePreparedIsCollected) {
  JNIEnv* jni = TestJVM::env();
  jvmtiEnv* jvmti = nullptr;
  ASSERT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_11), JNI_OK);
  ourJVMTI = jvmti;
  jclass defined = jni->FindClass("com/corvane/runtime/Callback");
  if (defined == nullptr) {  // not yet by the test before in this process
    jni->ExceptionClear();
    defined = defineCallbackClass(jni);
  }
  ASSERT_NE(defined, nullptr);
  jni->DeleteLocalRef(defined);
  ModuleReads::setNeeded(true);
  ModuleReads::onVMInit(jni);
  const struct {
    const char* what;
    jclass (*make)(JNIEnv*);
    bool named;  // its module is made to read Callback's (an unnamed one reads every module)
  } cases[] = {
      {"a named module of a layer of its own",
       [](JNIEnv* jni) { return classOfNewLayer(jni, CVP_LAYER_MODULE_DIR, "cvptest.layer", "cvptest.layer.Member"); },
       true},
      {"the unnamed module of a loader of its own", classOfNewLoader, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(jni->PushLocalFrame(128), JNI_OK);
    jclass klass = c.make(jni);
    ASSERT_NE(klass, nullptr);
    ModuleReads::onClassPrepare(jni, klass);
    if (c.named) {
      jclass callback = jni->FindClass("com/corvane/runtime/Callback");
      EXPECT_TRUE(reads(jni, jni->GetModule(klass), jni->GetModule(callback))) << "listed as handled";
    }
    jweak loader = jni->NewWeakGlobalRef(loaderOf(jni, klass));
    jni->PopLocalFrame(nullptr);
    collect(jni);
    EXPECT_TRUE(jni->IsSameObject(loader, nullptr)) << "the dropped loader was not collected";
    jni->DeleteWeakGlobalRef(loader);
  }
  expectNoJNIWarnings();
}

}  // namespace
