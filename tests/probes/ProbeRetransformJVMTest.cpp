// The retransformation after a run-time change of the probe set, in a JVM
// created in this process: which loaded classes are selected (by name, and
// by This type through the Java class tree), how statuses settle, and that a
// class the VM refuses to retransform is logged and does not keep the other
// classes from being retransformed (the refusal is injected: a real VM
// refuses only classes the selection already leaves out).

#include <gtest/gtest.h>
#include <jvmti.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "ProbeTestSupport.h"
#include "TestJVM.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/Logger.h"

namespace {

std::string logText() {
  std::ifstream in(Logger::logFileName().c_str());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log written since the mark.
struct LogMark {
  size_t myStart = logText().size();
  std::string since() const { return logText().substr(myStart); }
};

jvmtiEnv* ourRealJVMTI = nullptr;

// An environment whose RetransformClasses refuses, as a whole, every batch
// that holds one of the refused classes (the VM retransforms a batch all or
// nothing); every other function used here is passed on.
struct Refusals {
  int myCalls = 0;
  int myFirstBatch = 0;  // the number of classes of the first call
  std::vector<jclass> myRefused;
};
Refusals ourRefusals;

jvmtiError JNICALL fakeRetransform(jvmtiEnv*, jint count, const jclass* classes) {
  if (ourRefusals.myCalls++ == 0) {
    ourRefusals.myFirstBatch = count;
  }
  for (jint i = 0; i < count; i++) {
    for (jclass refused : ourRefusals.myRefused) {
      if (TestJVM::env()->IsSameObject(classes[i], refused)) {
        return count > 1 ? JVMTI_ERROR_INVALID_CLASS_FORMAT : JVMTI_ERROR_UNMODIFIABLE_CLASS;
      }
    }
  }
  return ourRealJVMTI->RetransformClasses(count, classes);
}
jvmtiError JNICALL passGetLoadedClasses(jvmtiEnv*, jint* count, jclass** classes) {
  return ourRealJVMTI->GetLoadedClasses(count, classes);
}
jvmtiError JNICALL passIsModifiableClass(jvmtiEnv*, jclass klass, jboolean* answer) {
  return ourRealJVMTI->IsModifiableClass(klass, answer);
}
jvmtiError JNICALL passIsInterface(jvmtiEnv*, jclass klass, jboolean* answer) {
  return ourRealJVMTI->IsInterface(klass, answer);
}
jvmtiError JNICALL passGetClassSignature(jvmtiEnv*, jclass klass, char** signature, char** generic) {
  return ourRealJVMTI->GetClassSignature(klass, signature, generic);
}
jvmtiError JNICALL passDeallocate(jvmtiEnv*, unsigned char* memory) { return ourRealJVMTI->Deallocate(memory); }
jvmtiError JNICALL passGetErrorName(jvmtiEnv*, jvmtiError error, char** name) {
  return ourRealJVMTI->GetErrorName(error, name);
}

jvmtiInterface_1_ ourFakeFunctions;
jvmtiEnv ourFakeJVMTI;

jvmtiEnv* refusingJVMTI() {
  ourFakeFunctions = *ourRealJVMTI->functions;
  ourFakeFunctions.RetransformClasses = fakeRetransform;
  ourFakeFunctions.GetLoadedClasses = passGetLoadedClasses;
  ourFakeFunctions.IsModifiableClass = passIsModifiableClass;
  ourFakeFunctions.IsInterface = passIsInterface;
  ourFakeFunctions.GetClassSignature = passGetClassSignature;
  ourFakeFunctions.Deallocate = passDeallocate;
  ourFakeFunctions.GetErrorName = passGetErrorName;
  ourFakeJVMTI.functions = &ourFakeFunctions;
  return &ourFakeJVMTI;
}

ProbeDescriptor* probe(const char* name, PROBE_STATUS status, const char* classPattern, const char* thisType) {
  KVectorSafe<KString> none(1);
  ProbeDescriptor* d = new ProbeDescriptor(KString(name), KString("()V"), KString(), KString(),
                                           new KVector<CallbackParameter>(1), nullptr, nullptr, false, false,
                                           KString(), KString(thisType), none);
  d->addMethodPattern(KString(classPattern), KString("*"), KString("*"));
  d->myStatus = status;
  return d;
}

std::vector<std::string> registered() {
  std::vector<std::string> names;
  for (int i = 0; i < Probes::ourProbeDescriptors.size(); i++) {
    const ProbeDescriptor* d = Probes::ourProbeDescriptors.get(i);
    names.push_back(std::string(d->myClassName.c_str()) + "=" + std::to_string(d->myStatus));
  }
  return names;
}

void registerProbes(std::initializer_list<ProbeDescriptor*> probes) {
  ProbeCreationResult result(false);
  for (ProbeDescriptor* p : probes) {
    result.myDescriptors.add(p);
  }
  Probes::addProbes(&result);
}

bool has(const std::string& log, const std::string& className) {
  return log.find("\n  To retransform: " + className + "\n") != std::string::npos ||
         log.find("\n  To retransform: " + className + "[") != std::string::npos;
}

class ProbeRetransformJVM : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    JNIEnv* jni = TestJVM::env();
    ASSERT_EQ(JNI_OK, TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&ourRealJVMTI), JVMTI_VERSION_1_2));
    jvmtiCapabilities capabilities = {};
    capabilities.can_retransform_classes = 1;
    ASSERT_EQ(JVMTI_ERROR_NONE, ourRealJVMTI->AddCapabilities(&capabilities));
    ourJVMTI = ourRealJVMTI;
    KVectorSafe<KString> switches(1);
    switches.add(KString("retransform"));
    DebugSwitches::set(switches);
    // Loaded before the questions: an ArrayList subclass and the classes named.
    for (const char* name : {"java/util/concurrent/CopyOnWriteArrayList", "java/util/Stack",
                             "java/util/concurrent/ConcurrentSkipListSet"}) {
      jclass klass = jni->FindClass(name);
      ASSERT_NE(nullptr, klass) << name;
      jni->DeleteLocalRef(klass);
    }
  }
  void TearDown() override {
    ourJVMTI = ourRealJVMTI;
    DebugSwitches::set(KVectorSafe<KString>(1));
    RegistryTest::TearDown();
    expectNoJNIWarnings();
  }
};

}  // namespace

TEST_F(ProbeRetransformJVM, SelectsByNameAndByThisTypeThenSettles) {
  JNIEnv* jni = TestJVM::env();
  registerProbes({probe("p/Active", PROBE_ACTIVE, "java.lang.String", ""),
                  probe("p/Gone", PROBE_ACTIVE, "java.util.concurrent.ConcurrentSkipListSet", "")});
  KVectorSafe<KString> removed(1);
  ASSERT_TRUE(Probes::removeProbes(KString("p.Gone"), &removed));
  registerProbes({probe("p/Lists", PROBE_NEW, "*", "java/util/AbstractList")});

  // Without the Java class tree (it is not defined yet) the This-type probe
  // selects nothing among the loaded classes; the failure is logged and
  // leaves no exception behind.
  LogMark first;
  Probes::retransformClassesForChangedProbes(jni, KString("first"));
  EXPECT_FALSE(jni->ExceptionCheck());
  std::string log = first.since();
  EXPECT_NE(std::string::npos, log.find("Classes to retransform: 1 (first)\n")) << log;
  EXPECT_TRUE(has(log, "java.util.concurrent.ConcurrentSkipListSet")) << log;
  EXPECT_NE(std::string::npos, log.find("finding the class tree failed")) << log;
  EXPECT_NE(std::string::npos, log.find("Class retransform completed")) << log;
  EXPECT_EQ((std::vector<std::string>{"p/Active=0", "p/Lists=0"}), registered());

  // With the class tree: every loaded AbstractList, no interface, nothing the
  // active probe names.
  std::vector<unsigned char> tree = fixtureBytesAt(CVP_CLASS_TREE_CLASS);
  jclass treeClass = jni->DefineClass("com/corvane/runtime/ClassTree", nullptr,
                                      reinterpret_cast<const jbyte*>(tree.data()), static_cast<jsize>(tree.size()));
  ASSERT_NE(nullptr, treeClass);
  jni->DeleteLocalRef(treeClass);
  registerProbes({probe("p/Lists", PROBE_NEW, "*", "java/util/AbstractList")});
  LogMark second;
  Probes::retransformClassesForChangedProbes(jni, KString("second"));
  log = second.since();
  for (const char* selected : {"java.util.ArrayList", "java.util.concurrent.CopyOnWriteArrayList", "java.util.Stack",
                               "java.util.AbstractList", "java.util.Vector"}) {
    // CopyOnWriteArrayList is no AbstractList.
    bool expected = std::string(selected) != "java.util.concurrent.CopyOnWriteArrayList";
    EXPECT_EQ(expected, has(log, selected)) << selected << log;
  }
  EXPECT_FALSE(has(log, "java.util.List")) << log;
  EXPECT_FALSE(has(log, "java.lang.String")) << log;
  EXPECT_EQ(std::string::npos, log.find("failed")) << log;
  EXPECT_EQ((std::vector<std::string>{"p/Active=0", "p/Lists=0"}), registered());

  // Nothing changed: nothing to retransform, and nothing is.
  LogMark third;
  Probes::retransformClassesForChangedProbes(jni, KString("third"));
  log = third.since();
  EXPECT_NE(std::string::npos, log.find("Classes to retransform: 0 (third)")) << log;
  EXPECT_EQ(std::string::npos, log.find("To retransform:")) << log;
  EXPECT_EQ(std::string::npos, log.find("Class retransform completed")) << log;
}

TEST_F(ProbeRetransformJVM, RefusedClassesAreLoggedAndFoundInFewCalls) {
  JNIEnv* jni = TestJVM::env();
  ourRefusals = Refusals();
  for (const char* name : {"java/util/ArrayList", "java/util/LinkedList"}) {
    jclass refused = jni->FindClass(name);
    ASSERT_NE(nullptr, refused) << name;
    ourRefusals.myRefused.push_back(refused);
  }
  registerProbes({probe("p/Some", PROBE_NEW, "java.util.*", "")});
  ourJVMTI = refusingJVMTI();
  LogMark mark;
  Probes::retransformClassesForChangedProbes(jni, KString("refusal"));
  ourJVMTI = ourRealJVMTI;
  std::string log = mark.since();
  EXPECT_NE(std::string::npos,
            log.find("Class retransform failed: JVMTI error JVMTI_ERROR_INVALID_CLASS_FORMAT (60); retransforming "
                     "the classes in smaller batches"))
      << log;
  size_t failures = 0;
  for (size_t at = log.find("Class retransform failed for"); at != std::string::npos;
       at = log.find("Class retransform failed for", at + 1)) {
    failures++;
  }
  EXPECT_EQ(2u, failures) << log;
  for (const char* name : {"java.util.ArrayList", "java.util.LinkedList"}) {
    EXPECT_NE(std::string::npos, log.find(std::string("Class retransform failed for ") + name +
                                          ": JVMTI error JVMTI_ERROR_UNMODIFIABLE_CLASS (79)"))
        << log;
  }
  // The batch plus two tries per refused class and halving step; one by one
  // would take a call per selected class.
  const int batch = ourRefusals.myFirstBatch;
  ASSERT_GE(batch, 32) << "too few classes selected to tell the two apart";
  int halvings = 0;
  while ((1 << halvings) < batch) {
    halvings++;
  }
  EXPECT_LE(ourRefusals.myCalls, 1 + 2 * 2 * halvings) << batch << " classes";
  EXPECT_EQ((std::vector<std::string>{"p/Some=0"}), registered());
  for (jclass refused : ourRefusals.myRefused) {
    jni->DeleteLocalRef(refused);
  }
}
