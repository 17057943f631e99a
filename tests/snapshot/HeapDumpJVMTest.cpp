// Memory snapshots of a JVM created in this process (-Xcheck:jni): a JVMTI
// call that the VM refuses ends the capture with an error text, leaves no
// file behind, and the next capture writes a complete dump again.

#include <jvmti.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engines/InstanceCounting.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "snapshot/SnapshotCapture.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TestJVM.h"

namespace {

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  closedir(d);
  return out;
}

class HeapDumpJVMTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    myJNI = TestJVM::env();
    ourJVMTI = newTaggingEnv();
    ourJVMTI4 = newTaggingEnv();
    char dir[] = "/tmp/cvp-heapdump-jvm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    myDir = dir;
    TestJVM::takeOutput();
  }

  void TearDown() override {
    for (const std::string& name : filesIn(myDir)) unlink((myDir + "/" + name).c_str());
    rmdir(myDir.c_str());
    expectNoJNIWarnings();
    EngineTest::TearDown();
  }

  jvmtiEnv* newTaggingEnv() {
    jvmtiEnv* env = nullptr;
    EXPECT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&env), JVMTI_VERSION_1_1), JNI_OK);
    jvmtiCapabilities capabilities = {};
    capabilities.can_tag_objects = 1;
    EXPECT_EQ(env->AddCapabilities(&capabilities), JVMTI_ERROR_NONE);
    return env;
  }

  // Null on success, else the capture's error text.
  std::string capture(const std::string& name, bool* succeeded) {
    jstring path = myJNI->NewStringUTF((myDir + "/" + name).c_str());
    jstring result = captureSnapshotJVMTI(myJNI, path, 0, 1, false);
    myJNI->DeleteLocalRef(path);
    *succeeded = result == nullptr;
    if (result == nullptr) return "";
    KString text = createUTFKStringFromJString(myJNI, result);
    myJNI->DeleteLocalRef(result);
    return text.c_str();
  }

  JNIEnv* myJNI = nullptr;
  std::string myDir;
};

TEST_F(HeapDumpJVMTest, ARefusedJVMTICallEndsTheCaptureAndTheNextOneIsWhole) {
  // Without the tagging capability every tag and heap function of the
  // environment is refused by the VM itself.
  jvmtiCapabilities tagging = {};
  tagging.can_tag_objects = 1;
  ASSERT_EQ(ourJVMTI->RelinquishCapabilities(&tagging), JVMTI_ERROR_NONE);
  bool succeeded = true;
  std::string error = capture("refused.snapshot", &succeeded);
  EXPECT_FALSE(succeeded);
  EXPECT_EQ(error.rfind("Snapshot not captured: heap dump: ", 0), 0u) << error;
  EXPECT_NE(error.find("JVMTI_ERROR_MUST_POSSESS_CAPABILITY"), std::string::npos) << error;
  EXPECT_TRUE(filesIn(myDir).empty()) << "neither the snapshot nor its temporary file is left";

  ASSERT_EQ(ourJVMTI->AddCapabilities(&tagging), JVMTI_ERROR_NONE);
  for (const char* name : {"first.snapshot", "second.snapshot"}) {
    error = capture(name, &succeeded);
    EXPECT_TRUE(succeeded) << error;
    FILE* f = fopen((myDir + "/" + name).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char flags = 0;
    int objects = 0;
    ASSERT_EQ(fseek(f, 121, SEEK_SET), 0);
    ASSERT_EQ(fread(&flags, 1, 1, f), 1u);
    struct stat st;
    ASSERT_EQ(fstat(fileno(f), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a memory snapshot is owner-only";
    // The session name is empty: the object-count record follows the header.
    ASSERT_EQ(fseek(f, 137 + 4, SEEK_SET), 0);
    int code = fgetc(f);
    ASSERT_EQ(fread(&objects, 4, 1, f), 1u);
    fclose(f);
    EXPECT_EQ(flags & 1, 1) << "the header announces the heap dump";
    EXPECT_EQ(code, 25);
    EXPECT_GT(objects, 1000) << "the dump numbered the JVM's objects";
  }
}

}  // namespace
