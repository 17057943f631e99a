/*
 * Tests how OOMESnapshotDetector notices a heap dump file, whether it is given a directory (the
 * dump name is built from it and the pid) or a file path, and that poll reports the path only once
 * the file appears or its size changes from what it had when the detector was built. Each fixture
 * test gets its own fresh temporary directory. The file also checks fileSize on paths without a
 * size and how Generations::markedTag combines a tag with a generation.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engines/Generations.h"
#include "snapshot/OOMESnapshotDetector.h"

namespace {

class OOMEDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/cvp_oome_XXXXXX";
    // mkdtemp rewrites its argument in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back(0);
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir = buffer.data();
  }
  void TearDown() override { system(("rm -rf '" + dir + "'").c_str()); }

  static void writeFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, 'x');
  }

  std::string dir;
};

}  // namespace

TEST_F(OOMEDetectorTest, DumpFileInTheDirectoryTriggersOnce) {
  OOMESnapshotDetector detector(dir.c_str(), 4242);
  EXPECT_EQ(std::string(detector.getDumpFileName().c_str()), dir + "/java_pid4242.hprof");
  KString result;
  EXPECT_FALSE(detector.poll(result));
  writeFile(dir + "/java_pid4242.hprof", 10);  // the VM begins writing
  ASSERT_TRUE(detector.poll(result));
  EXPECT_EQ(std::string(result.c_str()), dir + "/java_pid4242.hprof");
}

// The 100 bytes present at construction are the baseline: rewriting 100 bytes gives false, growing
// to 150 gives true.
TEST_F(OOMEDetectorTest, ExistingDumpFileTriggersOnlyWhenItsSizeChanges) {
  std::string dump = dir + "/java_pid7.hprof";
  writeFile(dump, 100);
  OOMESnapshotDetector detector(dir.c_str(), 7);
  KString result;
  writeFile(dump, 100);  // written again, same size: not noticed
  EXPECT_FALSE(detector.poll(result));
  writeFile(dump, 150);
  EXPECT_TRUE(detector.poll(result));
}

TEST_F(OOMEDetectorTest, HeapDumpPathNamingAFileTriggersWhenItAppears) {
  std::string file = dir + "/oome.hprof";
  OOMESnapshotDetector detector(file.c_str(), 7);
  KString result;
  EXPECT_FALSE(detector.poll(result));
  writeFile(file, 5);
  ASSERT_TRUE(detector.poll(result));
  EXPECT_EQ(std::string(result.c_str()), file);
}

TEST(OOMEDetectorFileSize, DirectoriesAndMissingFilesHaveNoSize) {
  EXPECT_EQ(OOMESnapshotDetector::fileSize("/"), -1);
  EXPECT_EQ(OOMESnapshotDetector::fileSize("/nonexistent/file"), -1);
}

// The generation goes into the upper 32 bits; a tag that already has one there, like the last
// case, comes back unchanged.
TEST(Generations, MarkedTagKeepsTheLowerHalfAndAnExistingGeneration) {
  struct Case {
    int64_t tag;
    int generation;
    int64_t expected;
  } cases[] = {
      {0, 1, 1LL << 32},
      {5, 2, (2LL << 32) | 5},
      {-7LL & 0xffffffffLL, 3, (3LL << 32) | (-7LL & 0xffffffffLL)},  // a heap-dump index
      {(1LL << 32) | 9, 4, (1LL << 32) | 9},                          // already has generation 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Generations::markedTag(c.tag, c.generation), c.expected) << c.tag;
  }
}
