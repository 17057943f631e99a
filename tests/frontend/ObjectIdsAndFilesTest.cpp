// The object-id processor and the file-backed int arrays.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/PlatformServices.h"
#include "frontend/BigIntArray32.h"
#include "frontend/OIDProcessor.h"
#include "tests/support/MemoryWriter.h"

namespace {

// The narrow form (false) keeps only the low 32 bits, so 2^32+5 and 5 get the same index. Indices
// are 1-based ranks in signed order: -1, 3, 5, 7 give 1 to 4. An id never processed, like 6, gives
// 0.
TEST(OIDProcessor, NarrowIdsKeepTheLowWordAndSortSigned) {
  OIDProcessor p(false, 4);
  int64_t ids[] = {7, -1, 3, (int64_t(1) << 32) + 5};
  p.processOIDs(ids, 4);
  p.convertOIDsToIndices();
  EXPECT_EQ(1, p.getIndex(-1));
  EXPECT_EQ(2, p.getIndex(3));
  EXPECT_EQ(3, p.getIndex(5));
  EXPECT_EQ(3, p.getIndex((int64_t(1) << 32) + 5));
  EXPECT_EQ(4, p.getIndex(7));
  EXPECT_EQ(0, p.getIndex(6));
}

// The wide form compares all 64 bits, so 2^32+5 ranks after 5 and INT64_MIN ranks first. A
// processor with no ids still converts and answers 0.
TEST(OIDProcessor, WideIdsUseAllBits) {
  OIDProcessor p(true, 3);
  int64_t ids[] = {(int64_t(1) << 32) + 5, 5, INT64_MIN};
  p.processOIDs(ids, 3);
  p.convertOIDsToIndices();
  EXPECT_EQ(1, p.getIndex(INT64_MIN));
  EXPECT_EQ(2, p.getIndex(5));
  EXPECT_EQ(3, p.getIndex((int64_t(1) << 32) + 5));
  EXPECT_EQ(0, p.getIndex(6));
  OIDProcessor empty(true, 0);
  empty.convertOIDsToIndices();
  EXPECT_EQ(0, empty.getIndex(0));
}

// File-backed arrays in a scratch directory of the test.
class FileBackedArray : public ::testing::Test {
 protected:
  // Each test gets its own mkdtemp directory as the array's temporary directory. The array is
  // expected to create a subdirectory named after the effective uid inside it, which myPrivate
  // records.
  void SetUp() override {
    char pattern[] = "/tmp/cvp-bia32-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    myBase = pattern;
    BigIntArray32::setTempDirectory(KString(myBase.c_str()));
    myPrivate = myBase + "/cvp-" + std::to_string(geteuid());
  }
  // The temporary directory is reset before the scratch tree is removed. A failing rm -rf fails
  // the test.
  void TearDown() override {
    BigIntArray32::setTempDirectory(KString(""));
    std::string command = "rm -rf '" + myBase + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  // Expected file name: private directory, process id, array name, then a per-name counter
  // starting at 1, and ".ta". For example, the second "r-sc" array gives cvptmp<pid>_r-sc2.ta.
  std::string fileName(const char* name, int n) const {
    return myPrivate + "/cvptmp" + std::to_string(cvp_getpid()) + "_" + name + std::to_string(n) + ".ta";
  }
  // Gives -1 when stat fails, which the tests use to check that a file is gone.
  static off_t fileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  std::string myBase;
  std::string myPrivate;
};

// Two arrays with one name take counters 1 and 2. The directory must be 0700, the file 0600 and
// exactly one page long. Leaving the scope must delete the file.
TEST_F(FileBackedArray, FilesAreOwnerOnlyInAPrivateDirectoryAndDeletedAtTheEnd) {
  std::string first = fileName("r-sc", 1);
  {
    BigIntArray32 a(KString("r-sc"), 0);
    BigIntArray32 b(KString("r-sc"), 0);
    EXPECT_EQ(first, a.getFileName().c_str());
    EXPECT_EQ(fileName("r-sc", 2), b.getFileName().c_str());
    struct stat st;
    ASSERT_EQ(0, stat(myPrivate.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(first.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(BigIntArray32::PAGE_SIZE_BYTES, st.st_size);
  }
  EXPECT_EQ(-1, fileSize(first));
}

TEST_F(FileBackedArray, AForeignOrOpenDirectoryIsNeverUsed) {
  // Planted before us: a directory others can write, one owned by another
  // user (the tests run as root, so chown shows it), and a link.
  ASSERT_EQ(0, mkdir(myPrivate.c_str(), 0777));
  // The chmod follows mkdir because the process umask can clear bits that mkdir was asked for.
  ASSERT_EQ(0, chmod(myPrivate.c_str(), 0777));
  EXPECT_THROW(BigIntArray32(KString("x"), 0), TempFileException);
  // Changing the owner to another uid needs root, so this case runs only as root.
  if (geteuid() == 0) {
    ASSERT_EQ(0, chmod(myPrivate.c_str(), 0700));
    ASSERT_EQ(0, chown(myPrivate.c_str(), 4711, 4711));
    EXPECT_THROW(BigIntArray32(KString("x"), 0), TempFileException);
  }
  ASSERT_EQ(0, rmdir(myPrivate.c_str()));
  std::string elsewhere = myBase + "/elsewhere";
  ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
  // The link's target is ours and 0700, so the refusal must come from the path being a link.
  ASSERT_EQ(0, symlink(elsewhere.c_str(), myPrivate.c_str()));
  EXPECT_THROW(BigIntArray32(KString("x"), 0), TempFileException);
}

// Every name from 1 to kMaxFileTries is taken first. The next array must then fail with "no free
// name" rather than keep trying.
TEST_F(FileBackedArray, NameTriesAreBounded) {
  { BigIntArray32 made(KString("t"), 0); }  // creates the private directory
  for (int n = 1; n <= BigIntArray32::kMaxFileTries; n++) {
    int fd = open(fileName("t", n).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  try {
    BigIntArray32 a(KString("t"), 0);
    FAIL() << "a name was found";
  } catch (const TempFileException& e) {
    EXPECT_NE(nullptr, strstr(e.reason.c_str(), "no free name"));
  }
}

// Reading an untouched index returns 0. Setting index kPageInts, the first element of the second
// page, grows the file to exactly two pages.
TEST_F(FileBackedArray, GrowsDefaultsAndWritesRecords) {
  BigIntArray32 a(KString("g"), 0);
  EXPECT_EQ(0, a.get(77));
  a.set(BigIntArray32::kPageInts, 5);
  EXPECT_EQ(2 * BigIntArray32::PAGE_SIZE_BYTES, fileSize(a.getFileName().c_str()));
  EXPECT_EQ(5, a.get(BigIntArray32::kPageInts));

  BigIntArray32 d(KString("d"), 0);
  // The first 1000 elements now read -1; index 1000 is past that range and still reads 0.
  d.setDefaultValue(1000, -1);
  EXPECT_EQ(-1, d.get(0));
  EXPECT_EQ(-1, d.get(999));
  EXPECT_EQ(0, d.get(1000));

  BigIntArray32 w(KString("w"), 0);
  w.set(2 * BigIntArray32::kPageInts + 3, 9);
  w.set(0, 4);
  MemoryWriter out(1 << 16);
  w.writeArray(out);
  out.flush();
  ASSERT_EQ(static_cast<size_t>(w.getArraySizeOnDisk()), out.bytes.size());
  // Each record is two header ints (first, end) followed by one page of ints. Page 0 holds 4 right
  // after its header, page 1's header starts at kPageInts, and after three records comes the -1
  // terminator.
  size_t record = 8 + 4 * BigIntArray32::kPageInts;
  EXPECT_EQ(4, out.intAt(8));
  EXPECT_EQ(BigIntArray32::kPageInts, out.intAt(record));      // page 1, never written: zeros
  EXPECT_EQ(0, out.intAt(record + 8));
  EXPECT_EQ(9, out.intAt(2 * record + 8 + 4 * 3));
  EXPECT_EQ(-1, out.intAt(3 * record));
}

// After unmapping, the limit allows one mapped page. Reading page 1 must release the array's own
// page 0, and the value written before the unmap must come back from the file.
TEST_F(FileBackedArray, PageLimitReleasesTheArraysOwnPagesFirst) {
  BigIntArray32 a(KString("l"), 0);
  a.set(BigIntArray32::kPageInts, 1);  // two pages
  a.unmapArray("test");
  a.setMappedPageCountLimit(1);
  a.get(0);
  EXPECT_EQ(1, a.getMappedPageCount());
  a.get(BigIntArray32::kPageInts);
  EXPECT_EQ(1, a.getMappedPageCount());
  EXPECT_EQ(1, a.get(BigIntArray32::kPageInts));
}

TEST_F(FileBackedArray, IteratorRefillsAtPageBoundaries) {
  BigIntArray32 a(KString("it"), 0);
  for (int i = 131000; i < 131100; i++) a.set(i, i);
  // The end index is exclusive: the iterator returns each of the 100 values, and hasNext is false
  // after the last.
  BigIntArrayIterator32 it(&a, 131000, 131100);
  for (int i = 131000; i < 131100; i++) {
    ASSERT_TRUE(it.hasNext());
    ASSERT_EQ(i, it.next());
  }
  EXPECT_FALSE(it.hasNext());
}

TEST_F(FileBackedArray, AFullDiskIsAnErrorAtGrowthNotASignalLater) {
  // A file-size limit stands in for a full disk: the reservation fails
  // (SIGXFSZ ignored, so the call reports EFBIG instead).
  BigIntArray32 a(KString("full"), 0);
  // The old limit and SIGXFSZ handler are saved so both can be restored before the final checks
  // run.
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
  struct rlimit small = old;
  // The limit is two pages. Index kPageInts+1 lies in the second page and fits; index 4*kPageInts
  // needs a fifth page, so growth throws LowDiskSpaceException.
  small.rlim_cur = 2 * BigIntArray32::PAGE_SIZE_BYTES;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  a.set(BigIntArray32::kPageInts + 1, 3);  // within the limit
  EXPECT_THROW(a.set(4 * BigIntArray32::kPageInts, 3), LowDiskSpaceException);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
  ASSERT_EQ(0, sigaction(SIGXFSZ, &previous, nullptr));
  // Still usable for the pages it has.
  EXPECT_EQ(2, a.getPageCount());
  EXPECT_EQ(3, a.get(BigIntArray32::kPageInts + 1));
}

}  // namespace
