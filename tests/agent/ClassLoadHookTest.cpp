// The class-load hook's decisions that need no class-file model: what it
// leaves alone, and the Callback class bytes it keeps for redefinitions.

#include "agent/ClassLoadHook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "agent/Options.h"
#include "foundation/JVMTIGlobals.h"
#include "probes/Probes.h"
#include "tests/support/EngineTestSupport.h"

namespace {

std::vector<unsigned char> classBytes(unsigned char tag) {
  return {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34, tag};
}

struct HookResult {
  jint length = -1;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
};

HookResult transform(const char* name, const std::vector<unsigned char>& bytes,
                     const ClassOrigin& origin = ClassOrigin()) {
  HookResult result;
  transformClass(name, static_cast<jint>(bytes.size()), bytes.data(), &result.length, &result.bytes, origin);
  return result;
}

ClassOrigin origin(bool bootLoader, LoadedNatives loadedNatives) {
  ClassOrigin o;
  o.myBootLoader = bootLoader;
  o.myLoadedNatives = loadedNatives;
  return o;
}

// New class bytes are handed to the VM in JVMTI memory: a table with just
// Allocate and Deallocate stands in for the VM's.
jvmtiError JNICALL fakeAllocate(jvmtiEnv*, jlong size, unsigned char** op_memory) {
  *op_memory = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  return *op_memory != nullptr ? JVMTI_ERROR_NONE : JVMTI_ERROR_OUT_OF_MEMORY;
}
jvmtiError JNICALL fakeDeallocate(jvmtiEnv*, unsigned char* memory) {
  std::free(memory);
  return JVMTI_ERROR_NONE;
}

// Natives and probes only: the tracing, allocation and J2EE passes need an
// agent database, and are not what these tests are about.
void onlyNativesAndProbes() {
  static jvmtiInterface_1_ functions;
  static _jvmtiEnv env;
  std::memset(&functions, 0, sizeof functions);
  functions.Allocate = fakeAllocate;
  functions.Deallocate = fakeDeallocate;
  env.functions = &functions;
  ourJVMTI = &env;
  startupOptions().myDisableTracing = true;
  startupOptions().myDisableAlloc = true;
  startupOptions().myDisableJ2EE = true;
}

// A class with one plain native (the wrapper adds "$$CVP$$work") and one
// method with code.
Bytes classWithNative(const std::string& name) {
  ClassBuilder b;
  b.thisName = name;
  b.addMethod(0x0009 | 0x0100, "work", "()V");
  b.addMethod(0x0009, "run", "()V", {b.attribute("Code", ClassBuilder::codeBody(0, 0, {0xB1}))});
  return b.build();
}

// The method names of the class the hook handed back; empty when it handed
// back nothing (the VM keeps the bytes it has).
std::vector<std::string> methodNames(const HookResult& r) {
  std::vector<std::string> names;
  if (r.length <= 0) {
    return names;
  }
  auto c = parseClass(Bytes(r.bytes, r.bytes + r.length));
  for (int i = 0; c != nullptr && i < c->getMethods().size(); ++i) {
    names.push_back(c->getMethods().get(i)->getName().c_str());
  }
  return names;
}

bool contains(const HookResult& r, const std::string& text) {
  return r.length > 0 && std::string(reinterpret_cast<const char*>(r.bytes), r.length).find(text) != std::string::npos;
}

std::vector<unsigned char> saved() {
  return std::vector<unsigned char>(ourCallbackClassBytes.data(),
                                    ourCallbackClassBytes.data() + ourCallbackClassBytes.size());
}

// One test: the saved bytes are process-wide and filled only once.
TEST(ClassLoadHook, KeepsFirstCallbackBytesAndHandsBackNoNewBytes) {
  ASSERT_FALSE(ourVMDeathCalled);
  const std::vector<unsigned char> first = classBytes(1);
  const std::vector<unsigned char> redefined = classBytes(2);

  HookResult r = transform("com/corvane/runtime/Callback", first);
  EXPECT_EQ(0, r.length);
  EXPECT_EQ(nullptr, r.bytes);
  EXPECT_EQ(first, saved());

  // A redefinition of Callback passes through the hook again.
  r = transform("com/corvane/runtime/Callback", redefined);
  EXPECT_EQ(0, r.length);
  EXPECT_EQ(nullptr, r.bytes);
  EXPECT_EQ(first, saved());

  const char* const others[] = {"com/corvane/runtime/Core", "com/corvane/runtime/CalibrationLoop",
                                "com/corvane/probes/Param", "com/example/App", nullptr};
  for (const char* name : others) {
    SCOPED_TRACE(name != nullptr ? name : "null name");
    r = transform(name, classBytes(3));
    EXPECT_EQ(0, r.length);
    EXPECT_EQ(nullptr, r.bytes);
  }
  EXPECT_EQ(first, saved());

  // Empty class data and anything after VM death are left alone at once.
  r = transform("com/example/App", {});
  EXPECT_EQ(0, r.length);
  ourVMDeathCalled = true;
  r = transform("com/example/App", classBytes(4));
  EXPECT_EQ(0, r.length);
  EXPECT_EQ(nullptr, r.bytes);
  ourVMDeathCalled = false;
}

// A retransformation must give the class the methods it has in the VM: the
// natives are wrapped again only where the loaded form carries wrappers,
// and a class left alone at its first load (before the Callback class was
// there) stays alone. One process per test: the saved Callback is global.
TEST(ClassLoadHook, RetransformationKeepsTheLoadedMethods) {
  onlyNativesAndProbes();
  const Bytes early = classWithNative("p/Early");
  EXPECT_EQ(0, transform("p/Early", early, origin(true, LoadedNatives::kNotLoaded)).length);
  transform("com/corvane/runtime/Callback", classBytes(1));

  const std::vector<std::string> wrapped = {"work", "run", "$$CVP$$work"};
  const Bytes later = classWithNative("p/Later");
  EXPECT_EQ(wrapped, methodNames(transform("p/Later", later, origin(true, LoadedNatives::kNotLoaded))));
  struct Case {
    const char* name;
    const Bytes* bytes;
    ClassOrigin origin;
    std::vector<std::string> methods;  // empty: no new bytes
  } cases[] = {
      {"p/Later", &later, origin(true, LoadedNatives::kWrapped), wrapped},
      {"p/Later", &later, origin(true, LoadedNatives::kUnknown), wrapped},
      {"p/Early", &early, origin(true, LoadedNatives::kNotWrapped), {}},
      {"p/Early", &early, origin(true, LoadedNatives::kUnknown), {}},
      // Wrapped at its first load after all: it was not an early class.
      {"p/Early", &early, origin(true, LoadedNatives::kWrapped), wrapped},
      // The same name from another loader is another class, loaded later.
      {"p/Early", &early, origin(false, LoadedNatives::kNotLoaded), wrapped},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.name) + " loaded natives " + std::to_string(static_cast<int>(k.origin.myLoadedNatives)));
    EXPECT_EQ(k.methods, methodNames(transform(k.name, *k.bytes, k.origin)));
  }
  // Loaded without wrappers: whatever else changes, no method is added.
  const std::vector<std::string> plain = methodNames(transform("p/Later", later, origin(true, LoadedNatives::kNotWrapped)));
  EXPECT_TRUE(plain.empty()) << plain.size();
}

// A class with one plain native and one method that makes an array.
Bytes classWithNativeAndArray(const std::string& name) {
  ClassBuilder b;
  b.thisName = name;
  b.addMethod(0x0009 | 0x0100, "work", "()V");
  b.addMethod(0x0009, "make", "()Ljava/lang/Object;",
              {b.attribute("Code", ClassBuilder::codeBody(1, 0, {0x04, 0xBC, 0x0A, 0xB0}))});  // new int[1]
  return b.build();
}

// The constant-pool index of a Callback method the handed-back class calls
// in some method's code; 0 when no code calls it.
int callsCallback(const HookResult& r, const char* method) {
  if (r.length <= 0) {
    return 0;
  }
  auto c = parseClass(Bytes(r.bytes, r.bytes + r.length));
  const ConstantPool& pool = c->getConstantPool();
  for (int i = 1; i < pool.size(); ++i) {
    const ConstantPoolInfo* entry = pool.get(i);
    if (entry == nullptr || entry->getTag() != ConstantMethodRefInfo::TAG ||
        std::strcmp(static_cast<const ConstantMemberRefInfo*>(entry)->getMethodName(pool), method) != 0) {
      continue;
    }
    for (int m = 0; m < c->getMethods().size(); ++m) {
      const CodeAttribute* code = c->getMethods().get(m)->getCodeAttribute();
      for (int pc = 0; code != nullptr && pc + 2 < code->getCodeLength(); ++pc) {
        const unsigned char* b = code->getCode() + pc;
        if (b[0] == 0xB8 && ((b[1] << 8) | b[2]) == i) {
          return i;
        }
      }
    }
  }
  return 0;
}

// The classes loaded before the hook could change them: when their
// allocation callbacks are switched on, a retransformation gives them those
// alone (no wrappers, probes or tracing), never with disablealloc; a class
// loaded later gets everything.
class EarlyClassHook : public EngineTest {};

TEST_F(EarlyClassHook, GetsOnlyTheAllocationCallbacksOnceSwitchedOn) {
  onlyNativesAndProbes();
  startupOptions().myDisableTracing = false;
  startupOptions().myDisableAlloc = false;
  KVectorSafe<KString> noExceptions(1);
  auto* probe = new ProbeDescriptor("p/Probe", "()V", "", "", new KVector<CallbackParameter>(1), nullptr, nullptr,
                                    false, false, "", "", noExceptions);
  probe->addMethodPattern("p.*", "make", "");
  Probes::ourProbeDescriptors.add(probe);

  const Bytes early = classWithNativeAndArray("p/EarlyAlloc");
  EXPECT_EQ(0, transform("p/EarlyAlloc", early, origin(true, LoadedNatives::kNotLoaded)).length);
  transform("com/corvane/runtime/Callback", classBytes(1));
  const ClassOrigin retransformed = origin(true, LoadedNatives::kNotWrapped);
  EXPECT_EQ(0, transform("p/EarlyAlloc", early, retransformed).length) << "before the switch";

  startEarlyClassAllocations();
  HookResult r;
  {
    CountEarlyClassChanges counting;  // as the agent's own retransformation holds it
    r = transform("p/EarlyAlloc", early, retransformed);
  }
  EXPECT_EQ(std::vector<std::string>({"work", "make"}), methodNames(r));
  EXPECT_NE(0, callsCallback(r, "cvpInit"));
  EXPECT_EQ(0, callsCallback(r, "cvpMethodEntry"));
  EXPECT_FALSE(contains(r, "p/Probe"));
  EXPECT_EQ(1, earlyClassesWithAllocationCallbacks());
  // Another agent retransforming the class again, on its own thread: the
  // class gets its callbacks, and the agent's count stays its own work.
  EXPECT_NE(0, callsCallback(transform("p/EarlyAlloc", early, retransformed), "cvpInit"));
  EXPECT_EQ(1, earlyClassesWithAllocationCallbacks()) << "another agent's retransformation is not counted";

  const Bytes later = classWithNativeAndArray("p/LaterAlloc");
  r = transform("p/LaterAlloc", later, origin(true, LoadedNatives::kNotLoaded));
  EXPECT_EQ(std::vector<std::string>({"work", "make", "$$CVP$$work"}), methodNames(r));
  EXPECT_NE(0, callsCallback(r, "cvpMethodEntry"));
  EXPECT_TRUE(contains(r, "p/Probe"));

  startupOptions().myDisableAlloc = true;
  EXPECT_EQ(0, transform("p/EarlyAlloc", early, retransformed).length) << "disablealloc";
  Probes::ourProbeDescriptors.clear();
  delete probe;
}

// The probe step: a registered probe goes into the classes its class
// patterns match, never into its own class.
TEST(ClassLoadHook, AppliesMatchingProbesButNotToTheProbeClass) {
  onlyNativesAndProbes();
  transform("com/corvane/runtime/Callback", classBytes(1));
  KVectorSafe<KString> noExceptions(1);
  auto* descriptor = new ProbeDescriptor("p/Probe", "()V", "", "", new KVector<CallbackParameter>(1), nullptr,
                                         nullptr, false, false, "", "", noExceptions);
  descriptor->addMethodPattern("p.*", "run", "");
  Probes::ourProbeDescriptors.add(descriptor);
  const Bytes target = classWithNative("p/Target");
  EXPECT_TRUE(contains(transform("p/Target", target), "p/Probe"));
  EXPECT_FALSE(contains(transform("q/Target", classWithNative("q/Target")), "p/Probe"));
  const Bytes self = classWithNative("p/Probe");
  EXPECT_FALSE(contains(transform("p/Probe", self), "onEnter"));
  Probes::ourProbeDescriptors.clear();
  delete descriptor;
}

}  // namespace
