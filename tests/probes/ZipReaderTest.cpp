// The zlib-only zip reader of the Windows build, run here against minizip on
// the same archives: the same entries, bytes and refusals.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <random>

#include "ProbeTestSupport.h"
#include "platform/windows/probes/ZipReader.h"
#include "probes/ProbeArchive.h"

namespace {

// One entry as either reader reports it: name, declared size, whether the read succeeded, and the
// bytes. Equality compares the bytes only when both reads succeeded, since a failed read's buffer
// contents are not compared.
struct Entry {
  std::string name;
  long long size;
  bool read;
  std::vector<unsigned char> bytes;
  bool operator==(const Entry& o) const {
    return name == o.name && size == o.size && read == o.read && (!read || bytes == o.bytes);
  }
};

std::vector<unsigned char> bytesOf(const KVector<unsigned char>& v) {
  return std::vector<unsigned char>(v.data(), v.data() + v.size());
}

// Walks the entries in archive order through ProbeArchive. op_open reports whether the archive
// opened; when it did not, the list stays empty.
std::vector<Entry> withMinizip(const std::string& path, bool* op_open) {
  std::vector<Entry> entries;
  FileRefusal refusal = FileRefusal::kNone;
  std::unique_ptr<ProbeArchive> archive(ProbeArchive::open(KString(path.c_str()), &refusal));
  *op_open = archive != nullptr;
  while (archive != nullptr && archive->nextEntry()) {
    Entry e;
    KString name;
    EXPECT_TRUE(archive->describeEntry(&name, &e.size));
    e.name = name.c_str();
    KVector<unsigned char> bytes(16);
    e.read = archive->readEntry(&bytes);
    e.bytes = bytesOf(bytes);
    entries.push_back(e);
  }
  return entries;
}

// Reads the same entries by index through ZipReader. It stops at the first entry that describe
// refuses, so a damaged directory yields a shorter list rather than an error.
std::vector<Entry> withZipReader(const std::string& path, bool* op_open) {
  std::vector<Entry> entries;
  ZipReader reader(std::fopen(path.c_str(), "rb"));
  *op_open = reader.isOpen();
  for (int i = 0; i < reader.entryCount(); i++) {
    Entry e;
    KString name;
    if (!reader.describe(i, &name, &e.size)) {
      break;
    }
    e.name = name.c_str();
    KVector<unsigned char> bytes(16);
    e.read = reader.read(i, &bytes);
    e.bytes = bytesOf(bytes);
    entries.push_back(e);
  }
  return entries;
}

// Builds one entry per shape the readers must agree on: zero-padded to 3072 bytes, empty, stored
// with a correct checksum, a checksum off by its lowest bit, deflated data declared as 5000 bytes,
// a declared size of 0x7fffffff, a declared size of 10, and a 306-character name.
std::string shapesJar() {
  std::vector<unsigned char> good = fixtureBytes("probefix/GoodProbe");
  std::vector<unsigned char> padded = good;
  padded.resize(3072, 0);
  // The checksum covers the unpadded class bytes, which the raw entries store unchanged.
  unsigned long crc = crc32(0L, good.data(), static_cast<unsigned>(good.size()));
  std::string jar = makeTempDirectory("zip") + "/shapes.jar";
  ZipBuilder zip(jar);
  zip.add("a/Padded.class", padded);
  zip.add("a/Empty.class", {});
  zip.addRaw("a/Stored.class", good, 0, good.size(), crc);
  zip.addRaw("a/BadChecksum.class", good, 0, good.size(), crc ^ 1);
  zip.addRaw("a/BadDeflate.class", std::vector<unsigned char>(300, 0x5a), Z_DEFLATED, 5000, 0);
  zip.addRaw("a/Oversized.class", good, 0, 0x7fffffff, crc);
  zip.addRaw("a/Undersized.class", good, 0, 10, crc);
  zip.add(std::string(300, 'n') + ".class", good);
  return jar;
}

}  // namespace

TEST(ZipReader, AgreesWithMinizip) {
  for (const std::string& path : {shapesJar(), std::string(CVP_PROBE_JAR)}) {
    SCOPED_TRACE(path);
    bool minizipOpen = false;
    bool readerOpen = false;
    std::vector<Entry> expected = withMinizip(path, &minizipOpen);
    std::vector<Entry> actual = withZipReader(path, &readerOpen);
    EXPECT_TRUE(minizipOpen);
    EXPECT_TRUE(readerOpen);
    // Requiring more than three entries keeps two empty or near-empty lists from agreeing
    // trivially.
    ASSERT_GT(expected.size(), 3u);
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); i++) {
      EXPECT_TRUE(expected[i] == actual[i]) << expected[i].name << " " << expected[i].read << " " << actual[i].read;
    }
  }
}

// Cut or damaged archives: refused or read in part, never outside the file.
TEST(ZipReader, DamagedArchives) {
  std::string jar = shapesJar();
  std::ifstream in(jar, std::ios::binary);
  std::vector<unsigned char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string damaged = jar + ".damaged";
  auto write = [&](const std::vector<unsigned char>& bytes) {
    std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Cut lengths: an empty file, 21 and 100 bytes, and the whole file less 23 bytes or 1 byte. Each
  // of these truncations damages the 22-byte end-of-central-directory record at the file's tail,
  // so the reader must refuse to open every one.
  for (size_t cut : {size_t(0), size_t(21), size_t(100), whole.size() - 23, whole.size() - 1}) {
    write(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<long>(cut)));
    bool open = true;
    withZipReader(damaged, &open);
    EXPECT_FALSE(open) << cut;
  }
  // A fixed seed makes the 300 rounds of three overwritten bytes repeat exactly from run to run.
  std::mt19937 random(7);
  for (int round = 0; round < 300; round++) {
    std::vector<unsigned char> bytes = whole;
    for (int c = 0; c < 3; c++) {
      bytes[random() % bytes.size()] = static_cast<unsigned char>(random());
    }
    write(bytes);
    bool open = false;
    // Opening may fail or succeed here. An entry reported as read must hold exactly its declared
    // size.
    for (const Entry& e : withZipReader(damaged, &open)) {
      EXPECT_TRUE(!e.read || static_cast<long long>(e.bytes.size()) == e.size);
    }
  }
}
