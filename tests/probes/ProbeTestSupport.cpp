/*
 * Helpers shared by the probe tests. They read compiled fixture classes from the CVP_PROBE_CLASSES
 * directory into std and KVector buffers, turn KString lists into std::string vectors for gtest
 * comparisons, and create descriptors from fixtures. They also write zip archives through minizip,
 * make per-test temporary directories that are removed at exit, and provide a fixture base that
 * empties the global registry around each test.
 */
#include "ProbeTestSupport.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "foundation/KLock.h"

// For example, "p/Probe" reads CVP_PROBE_CLASSES + "/p/Probe.class".
std::vector<unsigned char> fixtureBytes(const std::string& internalName) {
  return fixtureBytesAt(std::string(CVP_PROBE_CLASSES) + "/" + internalName + ".class");
}

// A file that cannot be opened records a non-fatal failure and yields an empty vector, because the
// stream iterators then read nothing.
std::vector<unsigned char> fixtureBytesAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

KVector<unsigned char> fixtureClass(const std::string& internalName) {
  std::vector<unsigned char> bytes = fixtureBytes(internalName);
  // The capacity is the byte count plus one, so it stays positive even for an empty file.
  KVector<unsigned char> vector(static_cast<int>(bytes.size()) + 1);
  for (unsigned char b : bytes) {
    vector.add(b);
  }
  return vector;
}

std::vector<std::string> toStrings(const KVectorSafe<KString>& list) {
  std::vector<std::string> strings;
  for (int i = 0; i < list.size(); i++) {
    strings.push_back(list.get(i).c_str());
  }
  return strings;
}

std::vector<std::string> messagesOf(const ProbeCreationResult& result) { return toStrings(result.myMessages); }

// Returns the descriptor only if createProbeDescriptor appended one, judged by comparing list
// sizes. A rejected class returns nullptr and leaves its messages in result.
ProbeDescriptor* createFromFixture(const std::string& internalName, ProbeCreationResult* result,
                                   PROBE_STATUS status) {
  KVector<unsigned char> bytes = fixtureClass(internalName);
  int before = result->myDescriptors.size();
  Probes::createProbeDescriptor(&bytes, status, result);
  return result->myDescriptors.size() > before ? result->myDescriptors.getLast() : nullptr;
}

ZipBuilder::ZipBuilder(const std::string& path) : myZip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
  EXPECT_NE(nullptr, myZip) << path;
}

ZipBuilder::~ZipBuilder() { close(); }

// Deflates the entry at the default level; a failed ASSERT returns from this helper only, not from
// the calling test.
void ZipBuilder::add(const std::string& name, const std::vector<unsigned char>& bytes) {
  zip_fileinfo info = {};
  ASSERT_EQ(ZIP_OK, zipOpenNewFileInZip(myZip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION));
  ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(myZip, bytes.data(), static_cast<unsigned>(bytes.size())));
  ASSERT_EQ(ZIP_OK, zipCloseFileInZip(myZip));
}

// With raw set, the bytes are stored as given under the declared method, and zipCloseFileInZipRaw
// writes declaredSize and crc unchecked. Tests can therefore build entries whose header disagrees
// with their data.
void ZipBuilder::addRaw(const std::string& name, const std::vector<unsigned char>& bytes, int method,
                        unsigned long declaredSize, unsigned long crc) {
  zip_fileinfo info = {};
  ASSERT_EQ(ZIP_OK,
            zipOpenNewFileInZip2(myZip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, 0, 1 /* raw */));
  ASSERT_EQ(ZIP_OK, zipWriteInFileInZip(myZip, bytes.data(), static_cast<unsigned>(bytes.size())));
  ASSERT_EQ(ZIP_OK, zipCloseFileInZipRaw(myZip, declaredSize, crc));
}

// Idempotent, so a test may close the archive before reading it and the destructor's call then
// does nothing.
void ZipBuilder::close() {
  if (myZip != nullptr) {
    EXPECT_EQ(ZIP_OK, zipClose(myZip, nullptr));
    myZip = nullptr;
  }
}

namespace {

// The directories the tests made; they go when the test program ends, so
// runs leave nothing in the temporary directory.
std::vector<std::string>& madeDirectories() {
  static std::vector<std::string> directories;
  return directories;
}

// Runs from atexit after the tests, so failures go to stderr instead of gtest assertions.
void removeMadeDirectories() {
  for (const std::string& path : madeDirectories()) {
    std::string command = "rm -rf '" + path + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "cannot remove %s\n", path.c_str());
    }
  }
}

}  // namespace

// The process id, the test name and the suffix keep directories of parallel runs and of different
// tests apart. Leftovers from an earlier run are removed first. The cleanup hook is registered
// once, with the first directory.
std::string makeTempDirectory(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string path = ::testing::TempDir() + "cvp-probes-" + std::to_string(getpid()) + "-" + test->name() + "-" + name;
  std::string command = "rm -rf '" + path + "'";
  EXPECT_EQ(0, std::system(command.c_str()));
  EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
  if (madeDirectories().empty()) {
    std::atexit(removeMadeDirectories);
  }
  madeDirectories().push_back(path);
  return path;
}

// Takes ourLock because the registry is global. deleteContent frees the descriptors as well as
// emptying the list.
void RegistryTest::clearRegistry() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  Probes::ourProbeDescriptors.deleteContent();
  Probes::ourProbeClassPathElements.clear();
}

void RegistryTest::SetUp() { clearRegistry(); }

void RegistryTest::TearDown() { clearRegistry(); }
