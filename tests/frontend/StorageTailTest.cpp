// The object storage's tail in a real snapshot file, through the front
// end's writer (Linux: temporary directories of mkdtemp).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "database/DB.h"
#include "frontend/BigIntArray64.h"
#include "frontend/ObjectStorage.h"
#include "snapshot/SnapshotCapture.h"

namespace {

constexpr int64_t kPage = BigIntArray64::kPageLength;

// Array records frame their pages with int indexes: a page that would end
// at 2^31 (the slot array of 2^31 - 1 references, the two-int columns of
// 2^30 objects) cannot be written. Such a storage is refused with the
// array named, before a byte of the file is written.
TEST(ObjectStorage, ATailPastTheRecordIndexesIsRefusedWhole) {
  constexpr int64_t kFirstPastPage = 2047;  // its end, 2048 * 2^20, is 2^31
  struct Case {
    const char* name;
    ObjectStorage::ArrayKind kind;
    int64_t element;
    const char* refused;
  } cases[] = {
      {"the last slot page that fits", ObjectStorage::kRefSlots, kFirstPastPage * kPage - 1, nullptr},
      {"the first slot page past the indexes", ObjectStorage::kRefSlots, kFirstPastPage * kPage, "r-r"},
      {"the last slot an int names", ObjectStorage::kRefSlots, INT32_MAX - 1, "r-r"},
      {"a wide column's page past the indexes", ObjectStorage::kRetainedSizes, kFirstPastPage * kPage, "rs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjectStorage s(2, false);
    BigIntArray64& array = c.kind == ObjectStorage::kRefSlots ? s.refTable().refs() : s.column(c.kind);
    array.set(c.element, 1);
    if (c.refused == nullptr) {
      EXPECT_EQ(nullptr, s.findArrayPastRecordIndexes());
    } else {
      EXPECT_STREQ(c.refused, s.findArrayPastRecordIndexes());
    }

    char dir[] = "/tmp/cvp-storage-tail-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/tail.snapshot";
    DB db(-1, -1);
    KString error = writeDatabaseSnapshot(nullptr, &db, path.c_str(), 0, 1, KString("s"), &s);
    struct stat st;
    bool written = stat(path.c_str(), &st) == 0;
    if (c.refused == nullptr) {
      EXPECT_TRUE(error.empty()) << error.c_str();
      EXPECT_TRUE(written && st.st_size > 4 * kPage) << "the page is in the file";
    } else {
      EXPECT_NE(std::string::npos, std::string(error.c_str()).find(std::string("\"") + c.refused + "\""))
          << error.c_str();
      EXPECT_FALSE(written);
    }
    if (written) unlink(path.c_str());
    EXPECT_EQ(0, rmdir(dir)) << "no temporary file is left either";
  }
}

}  // namespace
