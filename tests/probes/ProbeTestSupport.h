#ifndef CVP_TESTS_PROBES_PROBETESTSUPPORT_H
#define CVP_TESTS_PROBES_PROBETESTSUPPORT_H

// Shared by the probe tests: the javac-compiled fixture classes, the
// messages of a result as plain strings, an archive writer for hand-made
// jars, and a registry emptied around each test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/Probes.h"

// Bytes of a fixture class file, e.g. "probefix/Cases$NoCallbacks".
KVector<unsigned char> fixtureClass(const std::string& internalName);
std::vector<unsigned char> fixtureBytes(const std::string& internalName);
std::vector<unsigned char> fixtureBytesAt(const std::string& path);

std::vector<std::string> messagesOf(const ProbeCreationResult& result);
std::vector<std::string> toStrings(const KVectorSafe<KString>& list);

// A probe created from one fixture class into result (null when none).
ProbeDescriptor* createFromFixture(const std::string& internalName, ProbeCreationResult* result,
                                   PROBE_STATUS status = PROBE_NEW);

// Writes a zip archive entry by entry. A raw entry is stored as given with
// the sizes and checksum the caller declares (for damaged archives).
class ZipBuilder {
 public:
  explicit ZipBuilder(const std::string& path);
  ~ZipBuilder();
  void add(const std::string& name, const std::vector<unsigned char>& bytes);
  // method: 0 stored, Z_DEFLATED (8) deflated; bytes are the entry's data as stored.
  void addRaw(const std::string& name, const std::vector<unsigned char>& bytes, int method, unsigned long declaredSize,
              unsigned long crc);
  void close();

 private:
  void* myZip;
};

// A fresh directory under the test's temporary directory.
std::string makeTempDirectory(const std::string& name);

// Empties the registry and the probe class path before and after each test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  static void clearRegistry();
};

#endif
