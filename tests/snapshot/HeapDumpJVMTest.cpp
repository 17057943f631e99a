// Memory snapshots of a JVM created in this process (-Xcheck:jni): a JVMTI
// call that the VM refuses ends the capture with an error text, leaves no
// file behind, and the next capture writes a complete dump again; records
// that a walk keeps for later come out as the walk of their own writes
// them when memory runs out.

#include <jvmti.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/InstanceCounting.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/DeferredRecords.h"
#include "snapshot/HeapDump.h"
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

int32_t intAt(const std::vector<unsigned char>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = (v << 8) | b.at(at + i);
  return (int32_t)v;
}

// The records of a heap dump written alone into a file (the object-count
// record first), each with its code, up to the primitive data, which stay
// in one piece. Generations are zeroed: two dumps give different ones to
// the objects that had none.
struct DumpRecords {
  std::vector<std::vector<unsigned char>> records;
  std::vector<unsigned char> primitives;
  std::string orderProblem;  // the first record out of its run, if any

  explicit DumpRecords(const std::vector<unsigned char>& file) {
    // The run of each code, in file order (9 and 10 last before 39).
    auto runOf = [](int code) {
      switch (code) {
        case 3: return 0;
        case 4: case 5: return 1;
        case 40: return 2;
        case 9: case 10: return 4;
        case 39: return 5;
        default: return 3;  // roots and class references
      }
    };
    size_t at = 13;  // code 25 and three counts
    int run = 0;
    while (at < file.size() && file[at] != 39) {
      int code = file[at];
      size_t length = 0;
      switch (code) {
        case 3: case 4: case 5: case 43: length = 25; break;
        case 8: case 9: case 10: case 14: case 15: length = 13; break;
        case 11: case 12: case 13: length = 9; break;
        case 40: {
          length = 33;
          length += 4 + 4 * (size_t)intAt(file, at + length);
          for (int list = 0; list < 4; list++) length += 4 + (list < 2 ? 8 : 5) * (size_t)intAt(file, at + length);
          break;
        }
        default:
          orderProblem = "unknown code " + std::to_string(code);
          return;
      }
      std::vector<unsigned char> record(file.begin() + at, file.begin() + at + length);
      if (code == 3 || code == 4 || code == 5) std::memset(&record[17], 0, 4);
      if (code == 40) std::memset(&record[21], 0, 4);
      if (code != 8 && runOf(code) < run && orderProblem.empty()) {
        orderProblem = "code " + std::to_string(code) + " after run " + std::to_string(run);
      }
      if (code != 8) run = runOf(code);
      records.push_back(record);
      at += length;
    }
    primitives.assign(file.begin() + at, file.end());
  }

  int count(int code) const {
    int n = 0;
    for (const auto& r : records) n += r[0] == code ? 1 : 0;
    return n;
  }
};

std::vector<unsigned char> readFile(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  for (int c; (c = fgetc(f)) != EOF;) out.push_back((unsigned char)c);
  fclose(f);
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

  // A heap dump alone into a file; deferredLimit as HeapDump takes it.
  std::vector<unsigned char> dump(const std::string& name, int64_t deferredLimit) {
    std::string path = myDir + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    {
      SnapshotWriter writer(fd);
      Progress progress;
      HeapDump heapDump(myJNI, writer, deferredLimit);
      KString error = heapDump.write(KString(name.c_str()), progress);
      EXPECT_TRUE(error.empty()) << error.c_str();
      heapDump.commitCounts();
      writer.flush();
      EXPECT_EQ(writer.getError(), nullptr);
    }
    close(fd);
    return readFile(path);
  }

  JNIEnv* myJNI = nullptr;
  std::string myDir;
};

// The walk over all objects keeps the array records for after the
// instances, the walk over what the roots reach keeps the field references
// for after the roots; without memory for that, a walk of their own writes
// them. Both ways give the same records in the same order.
TEST_F(HeapDumpJVMTest, RecordsKeptForLaterOrWalkedAgainComeOutTheSame) {
  bool primitives = ourIs6u4OrNewer;
  ourIs6u4OrNewer = true;
  DumpRecords kept(dump("kept.dump", DeferredRecords::kNoLimit));
  DumpRecords walked(dump("walked.dump", 0));
  ourIs6u4OrNewer = primitives;
  for (const DumpRecords* d : {&kept, &walked}) {
    EXPECT_EQ("", d->orderProblem);
    EXPECT_GT(d->count(3), 1000);
    EXPECT_GT(d->count(4) + d->count(5), 1000);
    EXPECT_GT(d->count(9) + d->count(10), 1000);
  }
  EXPECT_TRUE(kept.records == walked.records) << kept.records.size() << " records against " << walked.records.size();
  EXPECT_TRUE(kept.primitives == walked.primitives);
}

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
