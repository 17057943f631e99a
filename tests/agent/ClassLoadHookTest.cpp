// The class-load hook's decisions that need no class-file model: what it
// leaves alone, and the Callback class bytes it keeps for redefinitions.

#include "agent/ClassLoadHook.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/JVMTIGlobals.h"

namespace {

std::vector<unsigned char> classBytes(unsigned char tag) {
  return {0xCA, 0xFE, 0xBA, 0xBE, 0x00, 0x00, 0x00, 0x34, tag};
}

struct HookResult {
  jint length = -1;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(1);
};

HookResult transform(const char* name, const std::vector<unsigned char>& bytes) {
  HookResult result;
  transformClass(name, static_cast<jint>(bytes.size()), bytes.data(), &result.length, &result.bytes);
  return result;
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

}  // namespace
