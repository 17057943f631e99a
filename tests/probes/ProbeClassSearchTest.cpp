/*
 * Tests how Probes::createProbeDescriptors finds the requested probe classes along
 * Probes::ourProbeClassPathElements. That list is reached through the class name, so each test
 * clears and refills it before a call. The ProbeClassSearch fixture fills myResult through search;
 * other tests build their own ProbeCreationResult. The cases cover directories against jars,
 * classes that are not found, which path element wins, zip entries damaged in several ways (built
 * with ZipBuilder, and also read with unzipEntryToVector), unreadable directory entries, repeated
 * names, and FIFOs and devices on the path. Descriptors left in a result are deleted by the test
 * with deleteContent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>

#include "ProbeTestSupport.h"
#include "probes/ProbeUnzip.h"

namespace {

class ProbeClassSearch : public RegistryTest {
 protected:
  // Searches the names along the given class path into myResult.
  void search(const std::vector<std::string>& path, const std::vector<std::string>& names) {
    // The element list persists between calls and between tests, so it is cleared before the new
    // path is added.
    Probes::ourProbeClassPathElements.clear();
    for (const std::string& element : path) {
      Probes::ourProbeClassPathElements.add(KString(element.c_str()));
    }
    KVectorSafe<KString> requested(4);
    for (const std::string& name : names) {
      requested.add(KString(name.c_str()));
    }
    // Every descriptor built here gets status PROBE_NEW; messages, scanned classes and not-found
    // names all go into myResult.
    Probes::createProbeDescriptors(&requested, PROBE_NEW, &myResult);
  }

  // Returns internal names with slashes, e.g. "probefix/GoodProbe", in the order the descriptors
  // were added.
  std::vector<std::string> descriptorNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < myResult.myDescriptors.size(); i++) {
      names.push_back(myResult.myDescriptors.get(i)->myClassName.c_str());
    }
    return names;
  }

  // The jar sits inside a temporary directory made from the same name, e.g. "plain" gives
  // <dir>/plain.jar.
  std::string jarPath(const std::string& name) { return makeTempDirectory(name) + "/" + name + ".jar"; }

  // Built with false, so warnings do not make the result fail.
  ProbeCreationResult myResult{false};
};

unsigned long crcOf(const std::vector<unsigned char>& bytes) {
  // zlib CRC-32 of the whole buffer, used to give addRaw either the real checksum or a wrong one.
  return crc32(0L, bytes.data(), static_cast<unsigned>(bytes.size()));
}

std::vector<std::string> sorted(std::vector<std::string> strings) {
  // Takes its argument by value and returns it sorted, so comparisons do not depend on the order
  // classes were scanned in.
  std::sort(strings.begin(), strings.end());
  return strings;
}

}  // namespace

TEST_F(ProbeClassSearch, DirectoryAndJarFindClassesWithTheirNestedProbes) {
  // The same request runs against the fixture directory and then the fixture jar; the nonexistent
  // first element produces no message at all.
  for (const char* element : {CVP_PROBE_CLASSES, CVP_PROBE_JAR}) {
    SCOPED_TRACE(element);
    ProbeCreationResult result(false);
    myResult.myDescriptors.deleteContent();
    KVectorSafe<KString> names(2);
    names.add(KString("probefix.GoodProbe"));
    names.add(KString("probefix.Holder"));
    Probes::ourProbeClassPathElements.clear();
    Probes::ourProbeClassPathElements.add(KString("/nonexistent/element"));
    Probes::ourProbeClassPathElements.add(KString(element));
    Probes::createProbeDescriptors(&names, PROBE_ACTIVE, &result);
    EXPECT_TRUE(messagesOf(result).empty()) << result.getAllMessages().c_str();
    // Holder$Inner is scanned although only Holder was asked for: nested classes are read along
    // with the requested class, and scanned names are given in dotted form.
    EXPECT_EQ(sorted({"probefix.GoodProbe", "probefix.Holder", "probefix.Holder$Inner"}),
              sorted(toStrings(result.myScannedClasses)));
    // Holder itself gives no descriptor but its nested class does, and that descriptor carries the
    // PROBE_ACTIVE status passed in.
    ASSERT_EQ(2, result.myDescriptors.size());
    EXPECT_STREQ("probefix/GoodProbe", result.myDescriptors.get(0)->myClassName.c_str());
    EXPECT_STREQ("probefix/Holder$Inner", result.myDescriptors.get(1)->myClassName.c_str());
    EXPECT_EQ(PROBE_ACTIVE, result.myDescriptors.get(1)->myStatus);
    result.myDescriptors.deleteContent();  // the registry would own them
  }
}

TEST_F(ProbeClassSearch, NotFoundAndNoProbes) {
  // With an empty path each name gets its own "class not found" error, and the names are kept in
  // myClassesNotFound as they were asked.
  search({}, {"a.B", "c.D"});
  EXPECT_EQ((std::vector<std::string>{"Error: probe class a.B: class not found", "Error: probe class c.D: class not found"}),
            messagesOf(myResult));
  EXPECT_EQ((std::vector<std::string>{"a.B", "c.D"}), toStrings(myResult.myClassesNotFound));
  EXPECT_TRUE(myResult.myScannedClasses.empty());

  // A class that is not a probe, with a nested class that is not one either;
  // the jar lists the nested class first.
  std::string jar = jarPath("plain");
  {
    // The inner block ends the ZipBuilder's life before the jar is searched; the nested class is
    // written as the first entry.
    ZipBuilder zip(jar);
    zip.add("probefix/Plain$Nested.class", fixtureBytes("probefix/Plain$Nested"));
    zip.add("probefix/Plain.class", fixtureBytes("probefix/Plain"));
  }
  ProbeCreationResult plain(false);
  KVectorSafe<KString> names(1);
  names.add(KString("probefix.Plain"));
  // search({}) left the path empty, so the jar is the only element.
  Probes::ourProbeClassPathElements.add(KString(jar.c_str()));
  Probes::createProbeDescriptors(&names, PROBE_NEW, &plain);
  // The message lists the scanned classes in the jar's entry order, nested class first.
  EXPECT_EQ((std::vector<std::string>{"Error: no probes found among these classes: probefix.Plain$Nested, probefix.Plain"}),
            messagesOf(plain));
  EXPECT_TRUE(plain.myClassesNotFound.empty()) << "found, though no probe";

  // Any name not found: the check for probes is skipped for every name.
  ProbeCreationResult mixed(false);
  names.add(KString("no.Such"));
  // names now holds probefix.Plain and no.Such, so only no.Such is reported and Plain is missing
  // from both the messages and myClassesNotFound.
  Probes::createProbeDescriptors(&names, PROBE_NEW, &mixed);
  EXPECT_EQ((std::vector<std::string>{"Error: probe class no.Such: class not found"}), messagesOf(mixed));
  EXPECT_EQ((std::vector<std::string>{"no.Such"}), toStrings(mixed.myClassesNotFound));
}

TEST_F(ProbeClassSearch, FirstElementHoldingTheClassWins) {
  // The same entry name, holding another probe class's bytes.
  std::string jar = jarPath("other");
  {
    ZipBuilder zip(jar);
    // The entry's name says GoodProbe, but its bytes are those of Cases$NoCallbacks.
    zip.add("probefix/GoodProbe.class", fixtureBytes("probefix/Cases$NoCallbacks"));
  }
  // With the directory first, the real GoodProbe is read and the jar's entry never shows up in the
  // result.
  search({CVP_PROBE_CLASSES, jar}, {"probefix.GoodProbe"});
  EXPECT_TRUE(messagesOf(myResult).empty());
  EXPECT_EQ((std::vector<std::string>{"probefix/GoodProbe"}), descriptorNames());
  myResult.myDescriptors.deleteContent();

  ProbeCreationResult reversed(false);
  KVectorSafe<KString> names(1);
  names.add(KString("probefix.GoodProbe"));
  Probes::ourProbeClassPathElements.clear();
  Probes::ourProbeClassPathElements.add(KString(jar.c_str()));
  Probes::ourProbeClassPathElements.add(KString(CVP_PROBE_CLASSES));
  // Now the jar comes first, and its entry is taken; messages and scanned classes name the class
  // inside the bytes, probefix.Cases$NoCallbacks, not the name asked for.
  Probes::createProbeDescriptors(&names, PROBE_NEW, &reversed);
  EXPECT_EQ((std::vector<std::string>{"Error: probe class probefix.Cases$NoCallbacks: no callbacks found (onEnter(), "
                                      "onReturn(), onUncaughtException() or onUncaughtExceptionExt())"}),
            messagesOf(reversed));
  EXPECT_EQ((std::vector<std::string>{"probefix.Cases$NoCallbacks"}), toStrings(reversed.myScannedClasses));
}

TEST_F(ProbeClassSearch, ArchiveEntriesOfEveryShape) {
  std::vector<unsigned char> good = fixtureBytes("probefix/GoodProbe");
  // Bytes after a class file's end are ignored by the reader: padding makes
  // an entry of exactly 2048 bytes.
  std::vector<unsigned char> padded = good;
  ASSERT_LT(padded.size(), 2048u);
  // resize fills the new space with zero bytes up to 2048.
  padded.resize(2048, 0);
  // 300 bytes of 0x5a that are not valid deflate data.
  std::vector<unsigned char> garbage(300, 0x5a);
  std::string jar = jarPath("shapes");
  {
    ZipBuilder zip(jar);
    zip.add("probefix/Holder$Inner.class", fixtureBytes("probefix/Holder$Inner"));
    zip.add("probefix/GoodProbe.class", padded);
    zip.add("probefix/GoodProbe.class", good);  // listed twice
    // Each addRaw entry disagrees with its bytes in one way: a checksum with its low bit flipped,
    // undecodable compressed data, a declared size far too large, or a declared size of only 10.
    zip.addRaw("probefix/BadChecksum.class", good, 0, good.size(), crcOf(good) ^ 1);
    zip.addRaw("probefix/BadDeflate.class", garbage, Z_DEFLATED, 5000, 0);
    zip.addRaw("probefix/Oversized.class", good, 0, 0x7fffffff, crcOf(good));
    zip.addRaw("probefix/Undersized.class", good, 0, 10, crcOf(good));
    // README holds a probe's bytes, but it yields neither a descriptor nor a scanned class.
    zip.add("README", good);
  }
  search({jar}, {"probefix.GoodProbe", "probefix.BadChecksum", "probefix.BadDeflate", "probefix.Oversized",
                 "probefix.Undersized", "probefix.Holder"});
  // Each damaged entry gets an "unzip failed" error naming the entry and the jar, and the search
  // goes on to the remaining entries.
  EXPECT_EQ((std::vector<std::string>{
                "Error: unzip failed: probefix/BadChecksum.class in " + jar,
                "Error: unzip failed: probefix/BadDeflate.class in " + jar,
                "Error: unzip failed: probefix/Oversized.class in " + jar,
                "Error: unzip failed: probefix/Undersized.class in " + jar,
                // An archive holding only a nested class does not hold the class.
                "Error: probe class probefix.Holder: class not found",
            }),
            messagesOf(myResult));
  // The padded and the plain GoodProbe entries each give a descriptor, in entry order after
  // Holder$Inner.
  EXPECT_EQ((std::vector<std::string>{"probefix/Holder$Inner", "probefix/GoodProbe", "probefix/GoodProbe"}),
            descriptorNames());
  // Three scanned classes: Holder$Inner and the two GoodProbe copies.
  EXPECT_EQ(3, myResult.myScannedClasses.size());

  // The entry reader alone: exact sizes only, nothing reserved from the
  // declared size.
  unzFile archive = unzOpen64(jar.c_str());
  ASSERT_NE(nullptr, archive);
  KVector<unsigned char> bytes(16);
  // The size argument must match the entry exactly: 2048 succeeds and fills exactly 2048 bytes,
  // while 2047 fails.
  EXPECT_TRUE(unzipEntryToVector(archive, 2048, 1, &bytes));
  EXPECT_EQ(2048, bytes.size());
  bytes.clear();
  EXPECT_FALSE(unzipEntryToVector(archive, 2047, 1, &bytes));
  bytes.clear();
  // A declared size of 0x7fffffff fails, and the capacity stays under 1 MiB, so no buffer was
  // sized from that declaration.
  EXPECT_FALSE(unzipEntryToVector(archive, 0x7fffffff, 5, &bytes));
  EXPECT_LT(bytes.capacity(), 1 << 20);
  // An out-of-range third argument and a null archive both return false.
  EXPECT_FALSE(unzipEntryToVector(archive, 10, 99, &bytes));
  EXPECT_FALSE(unzipEntryToVector(nullptr, 10, 0, &bytes));
  unzClose(archive);
}

TEST_F(ProbeClassSearch, UnreadableDirectoryFileIsAnError) {
  std::string directory = makeTempDirectory("dir");
  ASSERT_EQ(0, mkdir((directory + "/probefix").c_str(), 0700));
  // A directory named Odd.class stands where a class file would be.
  ASSERT_EQ(0, mkdir((directory + "/probefix/Odd.class").c_str(), 0700));
  search({directory, CVP_PROBE_CLASSES}, {"probefix.Odd"});
  // The failed read is reported as an error with the full path, rather than as "class not found".
  EXPECT_EQ((std::vector<std::string>{"Error: failed to read " + directory + "/probefix/Odd.class"}),
            messagesOf(myResult));
}

TEST_F(ProbeClassSearch, NameAskedTwiceIsReadOnce) {
  // The same name asked twice gives one descriptor and no message.
  search({CVP_PROBE_CLASSES}, {"probefix.GoodProbe", "probefix.GoodProbe"});
  EXPECT_TRUE(messagesOf(myResult).empty());
  EXPECT_EQ((std::vector<std::string>{"probefix/GoodProbe"}), descriptorNames());
  myResult.myDescriptors.deleteContent();
}

// A FIFO without a writer or a device on the probe class path, or named like
// a class file in a directory element, is skipped without a read that waits
// or never ends; SIGALRM ends the test should one wait after all. Such
// elements are also kept out of the class path (and so out of the VM's
// class loader search).
TEST_F(ProbeClassSearch, FifosAndDevicesAreSkippedWithoutWaiting) {
  std::string directory = makeTempDirectory("odd");
  const std::string fifo = directory + "/probes.jar";
  const std::string emptyDirectory = directory + "/dir.jar";
  // A FIFO named like a jar, a directory named like a jar, and a FIFO named like a class file
  // inside a package directory.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, mkdir(emptyDirectory.c_str(), 0700));
  ASSERT_EQ(0, mkdir((directory + "/probefix").c_str(), 0700));
  ASSERT_EQ(0, mkfifo((directory + "/probefix/GoodProbe.class").c_str(), 0600));
  struct Case {
    std::string element;
    bool accepted;
  } cases[] = {{fifo, false}, {"/dev/zero", false}, {"/dev/null", false}, {emptyDirectory, true},
               {directory + "/missing.jar", true}, {CVP_PROBE_JAR, true}};
  // FIFOs and devices are refused; a directory, a path that does not exist, and a real jar are all
  // accepted.
  for (const Case& k : cases) {
    EXPECT_EQ(k.accepted, Probes::acceptsClassPathElement(KString(k.element.c_str()))) << k.element;
  }
  // The alarm covers both searches below and is cancelled once the directory search returns.
  alarm(60);
  // Refused elements produce no message, and the class is found in the jar at the end of the path.
  search({fifo, "/dev/zero", "/dev/null", emptyDirectory, CVP_PROBE_JAR}, {"probefix.GoodProbe"});
  EXPECT_TRUE(messagesOf(myResult).empty()) << myResult.getAllMessages().c_str();
  EXPECT_EQ((std::vector<std::string>{"probefix/GoodProbe"}), descriptorNames());
  myResult.myDescriptors.deleteContent();

  ProbeCreationResult inDirectory(false);
  KVectorSafe<KString> names(1);
  names.add(KString("probefix.GoodProbe"));
  Probes::ourProbeClassPathElements.clear();
  Probes::ourProbeClassPathElements.add(KString(directory.c_str()));
  // The directory holds a FIFO named GoodProbe.class, which is reported as a read failure.
  Probes::createProbeDescriptors(&names, PROBE_NEW, &inDirectory);
  alarm(0);
  EXPECT_EQ((std::vector<std::string>{"Error: failed to read " + directory + "/probefix/GoodProbe.class"}),
            messagesOf(inDirectory));
}
