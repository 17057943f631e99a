// Memory snapshots of a JVM created in this process (-Xcheck:jni, on every
// JDK): a JVMTI call that the VM refuses ends the capture with an error
// text, leaves no file behind, and the next capture writes a complete dump
// again; records that a walk keeps for later come out as the walk of their
// own writes them when memory runs out; a dump in one walk over the heap
// writes the same file, byte for byte, and the same instance counts as a
// dump in a walk per step.

#include <jvmti.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/DB.h"
#include "engines/InstanceCounting.h"
#include "engines/ObjectEnumerator.h"
#include "foundation/Globals.h"
#include "foundation/KLock.h"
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

// Every other Java thread of the JVM suspended for the scope: the JVM's own
// threads allocate now and then (more so right after its start), and the
// dumps and counts compared must see one heap.
class OtherThreadsSuspended {
 public:
  explicit OtherThreadsSuspended(JNIEnv* jni) : myJNI(jni), myEnv(nullptr) {
    EXPECT_EQ(TestJVM::vm()->GetEnv(reinterpret_cast<void**>(&myEnv), JVMTI_VERSION_1_1), JNI_OK);
    jvmtiCapabilities suspending = {};
    suspending.can_suspend = 1;
    EXPECT_EQ(myEnv->AddCapabilities(&suspending), JVMTI_ERROR_NONE);
    jthread self = nullptr;
    EXPECT_EQ(myEnv->GetCurrentThread(&self), JVMTI_ERROR_NONE);
    jint count = 0;
    jthread* threads = nullptr;
    EXPECT_EQ(myEnv->GetAllThreads(&count, &threads), JVMTI_ERROR_NONE);
    for (int i = 0; i < count; i++) {
      if (!myJNI->IsSameObject(threads[i], self) && myEnv->SuspendThread(threads[i]) == JVMTI_ERROR_NONE) {
        mySuspended.push_back(myJNI->NewGlobalRef(threads[i]));
      }
      myJNI->DeleteLocalRef(threads[i]);
    }
    myJNI->DeleteLocalRef(self);
    myEnv->Deallocate(reinterpret_cast<unsigned char*>(threads));
  }
  ~OtherThreadsSuspended() {
    for (jthread thread : mySuspended) {
      EXPECT_EQ(myEnv->ResumeThread(thread), JVMTI_ERROR_NONE);
      myJNI->DeleteGlobalRef(thread);
    }
    myEnv->DisposeEnvironment();
  }

 private:
  JNIEnv* myJNI;
  jvmtiEnv* myEnv;
  std::vector<jthread> mySuspended;
};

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

  // A heap dump alone into a file; the rest as HeapDump takes it.
  std::vector<unsigned char> dump(const std::string& name, int64_t deferredLimit,
                                  HeapDump::Walks walks = HeapDump::kOneWhereItCan,
                                  InstanceCounting* counting = nullptr) {
    SCOPED_TRACE(name);
    std::string path = myDir + "/" + name;
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    {
      SnapshotWriter writer(fd);
      Progress progress;
      HeapDump heapDump(myJNI, writer, counting, walks, deferredLimit);
      KString error = heapDump.write(KString(name.c_str()), progress);
      EXPECT_TRUE(error.empty()) << error.c_str();
      EXPECT_EQ(heapDump.getWalksTaken(), walks) << "the dump took the walks asked for";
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
// (and, in a dump in one walk, the roots too) for after the roots; without
// memory for that, a walk of their own writes them. Every way gives the
// same records in the same order.
TEST_F(HeapDumpJVMTest, RecordsKeptForLaterOrWalkedAgainComeOutTheSame) {
  bool primitives = ourIs6u4OrNewer;
  ourIs6u4OrNewer = true;
  std::vector<DumpRecords> dumps;
  {
    OtherThreadsSuspended stillHeap(myJNI);
    for (HeapDump::Walks walks : {HeapDump::kOneWhereItCan, HeapDump::kSeparate}) {
      dumps.emplace_back(dump("kept.dump", DeferredRecords::kNoLimit, walks));
      dumps.emplace_back(dump("walked.dump", 0, walks));
    }
  }
  ourIs6u4OrNewer = primitives;
  for (const DumpRecords& d : dumps) {
    EXPECT_EQ("", d.orderProblem);
    EXPECT_GT(d.count(3), 1000);
    EXPECT_GT(d.count(4) + d.count(5), 1000);
    EXPECT_GT(d.count(9) + d.count(10), 1000);
    EXPECT_TRUE(d.records == dumps[0].records) << d.records.size() << " records against " << dumps[0].records.size();
    EXPECT_TRUE(d.primitives == dumps[0].primitives);
  }
}

// The instance counts of the table, row by row (count, bytes).
std::vector<std::pair<int, int64_t>> instanceCountRows() {
  std::vector<std::pair<int, int64_t>> rows;
  DBTable<InstanceCountsRecord>* table = ourDB->instanceCountsTable;
  for (int row = 1; row < table->getCapacity(); row++) {
    const InstanceCountsRecord* record = table->findRecord(row);
    rows.emplace_back(record != nullptr ? record->count : 0, record != nullptr ? record->bytes : 0);
  }
  return rows;
}

// A dump in one walk over the heap numbers, describes, counts and takes the
// values of every object in that walk; a dump in a walk per step takes the
// same heap apart step by step. Both write the same bytes, whichever comes
// first on a heap no dump has tagged yet, with objects recorded at
// allocation (an instance, an array and a class object) among them, and
// give the same instance counts as a walk of their own.
TEST_F(HeapDumpJVMTest, OneWalkWritesTheSameDumpAndCountsAsAWalkPerStep) {
  bool primitives = ourIs6u4OrNewer;
  ourIs6u4OrNewer = true;
  ObjectEnumerator* pool = ourObjectEnumerator;
  ourObjectEnumerator = new ObjectEnumerator();
  ourStatus |= ALLOCATION_RECORDING_BIT;
  // Arrays of every primitive type with values, and objects recorded at
  // allocation: kept alive by global references.
  std::vector<jobject> kept;
  auto keep = [&](jobject object) {
    kept.push_back(myJNI->NewGlobalRef(object));
    myJNI->DeleteLocalRef(object);
    return kept.back();
  };
  const jboolean booleans[] = {JNI_TRUE, JNI_FALSE, JNI_TRUE};
  jbooleanArray z = myJNI->NewBooleanArray(3);
  myJNI->SetBooleanArrayRegion(z, 0, 3, booleans);
  keep(z);
  const jchar chars[] = {'a', 0x20ac, 0xffff};
  jcharArray c = myJNI->NewCharArray(3);
  myJNI->SetCharArrayRegion(c, 0, 3, chars);
  keep(c);
  const jdouble doubles[] = {-0.0, 1e300};
  jdoubleArray d = myJNI->NewDoubleArray(2);
  myJNI->SetDoubleArrayRegion(d, 0, 2, doubles);
  jobject recordedArray = keep(d);
  jobject recordedString = keep(myJNI->NewStringUTF("recorded at allocation"));
  jobject recordedClass = keep(myJNI->FindClass("java/util/concurrent/ConcurrentSkipListMap"));
  int frame = 3;
  for (jobject object : {recordedArray, recordedString, recordedClass}) {
    int pureTag = ourObjectEnumerator->store_allocation_info(ourVMStartThread, frame++);
    ASSERT_GT(pureTag, 0);
    ASSERT_EQ(ourJVMTI->SetTag(object, pureTag), JVMTI_ERROR_NONE);
  }

  std::unique_ptr<OtherThreadsSuspended> stillHeap(new OtherThreadsSuspended(myJNI));
  InstanceCounting fromDump(myJNI, ourDB, InstanceCounting::kInstanceCountsTableBit, InstanceCounting::kHeapDump);
  ASSERT_TRUE(fromDump.awaitsCounts());
  std::vector<unsigned char> first = dump("one-first.dump", DeferredRecords::kNoLimit, HeapDump::kOneWhereItCan,
                                          &fromDump);
  std::vector<unsigned char> separate = dump("separate.dump", DeferredRecords::kNoLimit, HeapDump::kSeparate);
  std::vector<unsigned char> second = dump("one-second.dump", DeferredRecords::kNoLimit);
  // After the dumps: the first one's own class look-up may have loaded
  // what the heap holds from then on.
  InstanceCounting ownWalk(myJNI, ourDB, InstanceCounting::kInstanceCountsTableBit, InstanceCounting::kOwnWalk);
  ASSERT_TRUE(ownWalk.hasGathered());
  stillHeap.reset();
  EXPECT_TRUE(fromDump.hasGathered());
  std::vector<std::pair<int, int64_t>> counted;
  std::vector<std::pair<int, int64_t>> walked;
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    fromDump.updateDatabase();
    counted = instanceCountRows();
    ownWalk.updateDatabase();
    walked = instanceCountRows();
  }
  ourStatus &= ~ALLOCATION_RECORDING_BIT;
  delete ourObjectEnumerator;
  ourObjectEnumerator = pool;
  ourIs6u4OrNewer = primitives;
  for (jobject object : kept) myJNI->DeleteGlobalRef(object);

  DumpRecords records(separate);
  EXPECT_EQ("", records.orderProblem);
  EXPECT_EQ(records.count(8), 3) << "the allocation records";
  EXPECT_GT(records.count(40), 100);
  EXPECT_GT(records.primitives.size(), 100000u);
  EXPECT_TRUE(first == separate) << first.size() << " bytes against " << separate.size();
  EXPECT_TRUE(second == separate) << second.size() << " bytes against " << separate.size();
  EXPECT_GT(counted.size(), 100u);
  EXPECT_TRUE(counted == walked);
}

// How many objects carry a tag in env.
int taggedObjects(jvmtiEnv* env) {
  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_iteration_callback = [](jlong, jlong, jlong*, jint, void* count) -> jint {
    ++*static_cast<int*>(count);
    return 0;
  };
  int count = 0;
  EXPECT_EQ(env->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &count), JVMTI_ERROR_NONE);
  return count;
}

// The tags a dump leaves on every object (their generations, which later
// dumps report) stay in the heap tag space, beside the allocation tags: the
// agent's main environment keeps none. A recorded object keeps its
// allocation tag through the dump's numbering, and the dump finds its
// record.
TEST_F(HeapDumpJVMTest, TheNumberingStaysBesideTheAllocationTagsInTheHeapSpace) {
  bool primitives = ourIs6u4OrNewer;
  ourIs6u4OrNewer = true;
  ourHeapJVMTI = newTaggingEnv();
  ObjectEnumerator* pool = ourObjectEnumerator;
  ourObjectEnumerator = new ObjectEnumerator();
  ourStatus |= ALLOCATION_RECORDING_BIT;
  jstring local = myJNI->NewStringUTF("recorded at allocation");
  jobject recorded = myJNI->NewGlobalRef(local);
  myJNI->DeleteLocalRef(local);
  const int pureTag = ourObjectEnumerator->store_allocation_info(ourVMStartThread, 3);
  ASSERT_GT(pureTag, 0);
  // As the allocation recorder tags it.
  ASSERT_EQ(ourHeapJVMTI->SetTag(recorded, pureTag), JVMTI_ERROR_NONE);
  std::vector<unsigned char> written;
  {
    OtherThreadsSuspended stillHeap(myJNI);
    written = dump("numbered.dump", DeferredRecords::kNoLimit);
  }
  EXPECT_EQ(taggedObjects(ourJVMTI), 0) << "the main environment keeps no tag";
  EXPECT_GT(taggedObjects(ourHeapJVMTI), 1000) << "every object numbered";
  jlong tag = 0;
  EXPECT_EQ(ourHeapJVMTI->GetTag(recorded, &tag), JVMTI_ERROR_NONE);
  EXPECT_EQ(static_cast<int>(static_cast<uint32_t>(tag)), pureTag);
  EXPECT_NE(tag >> 32, 0) << "and the generation of the dump";
  EXPECT_EQ(DumpRecords(written).count(8), 1) << "the allocation record";

  ourStatus &= ~ALLOCATION_RECORDING_BIT;
  ourIs6u4OrNewer = primitives;
  delete ourObjectEnumerator;
  ourObjectEnumerator = pool;
  myJNI->DeleteGlobalRef(recorded);
  ourHeapJVMTI->DisposeEnvironment();
  ourHeapJVMTI = nullptr;
}

TEST_F(HeapDumpJVMTest, ARefusedJVMTICallEndsTheCaptureAndTheNextOneIsWhole) {
  bool primitives = ourIs6u4OrNewer;
  // Both kinds of dump: a walk per step, and one walk over the heap.
  for (bool oneWalk : {false, true}) {
    SCOPED_TRACE(oneWalk ? "one walk" : "a walk per step");
    ourIs6u4OrNewer = oneWalk;
    for (const std::string& name : filesIn(myDir)) unlink((myDir + "/" + name).c_str());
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
  ourIs6u4OrNewer = primitives;
}

}  // namespace
