/*
 * Checks the vendor helpers on plain strings. classifyVMVendor turns a vendor and a VM name into
 * three flags, isJava5JRockit looks for the 1.5.0 release inside a version string, and
 * isUnsupportedIBMBuild weighs a build date against a minimum that depends on the session name.
 */
#include "agent/VMVendor.h"

#include <gtest/gtest.h>

namespace {

TEST(VMVendor, ClassifiesVendors) {
  struct Case {
    const char* vendor;
    const char* vmName;
    bool ibm, jrockit, mac;
  };
  // A case sets at most one flag. An empty VM name with the older JRockit vendor still sets the
  // JRockit flag, so the vendor alone decides there; empty vendor and name set none.
  const Case cases[] = {
      {"Oracle Corporation", "OpenJDK 64-Bit Server VM", false, false, false},
      {"Oracle Corporation", "Java HotSpot(TM) 64-Bit Server VM", false, false, false},
      {"Oracle Corporation", "Oracle JRockit(R)", false, true, false},
      {"BEA Systems, Inc.", "BEA JRockit(R)", false, true, false},
      {"BEA Systems, Inc.", "", false, true, false},
      {"IBM Corporation", "IBM J9 VM", true, false, false},
      {"Apple Inc.", "Java HotSpot(TM) 64-Bit Server VM", false, false, true},
      {"Sun Microsystems Inc.", "Java HotSpot(TM) Server VM", false, false, false},
      {"Eclipse Adoptium", "OpenJDK 64-Bit Server VM", false, false, false},
      {"", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.vendor) + " / " + c.vmName);
    VMVendorFlags flags = classifyVMVendor(c.vendor, c.vmName);
    EXPECT_EQ(c.ibm, flags.myIsIBM);
    EXPECT_EQ(c.jrockit, flags.myIsJRockit);
    EXPECT_EQ(c.mac, flags.myIsMac);
  }
}

TEST(VMVendor, Java5JRockitIsRecognisedAnywhereInTheVersion) {
  // The release may sit in the middle of a long version string, as in the first case; a 1.6.0
  // release in the same place does not match.
  EXPECT_TRUE(isJava5JRockit("R27.6.5-32_o-121899-1.5.0_22-20091022-2113-linux-x86_64"));
  EXPECT_TRUE(isJava5JRockit("1.5.0"));
  EXPECT_FALSE(isJava5JRockit("R28.0.0-679-130297-1.6.0_17-20100312-2123-linux-x86_64"));
}

TEST(VMVendor, IBMMinimumBuildDateDependsOnWebSphere) {
  // 2008-09-01 lies between the two minimum dates.
  EXPECT_FALSE(isUnsupportedIBMBuild("20080901", "WebSphere"));
  // The lower minimum holds only for the session name written exactly as in the first case; the
  // lower-case spelling gets the higher one. 20081105 passes for any name.
  EXPECT_TRUE(isUnsupportedIBMBuild("20080901", "MyApp"));
  EXPECT_TRUE(isUnsupportedIBMBuild("20080901", "websphere"));
  EXPECT_FALSE(isUnsupportedIBMBuild("20081105", "MyApp"));
  // A date that follows other text, as after the last dash here, is still found.
  EXPECT_FALSE(isUnsupportedIBMBuild("J2RE 1.6.0 IBM J9 2.4 Linux amd64-64 jvmxa6460sr9-20110203", "MyApp"));
  // An empty string, or one too short to hold a date, counts as unsupported.
  EXPECT_TRUE(isUnsupportedIBMBuild("", "MyApp"));
  EXPECT_TRUE(isUnsupportedIBMBuild("2008", "MyApp"));
}

}  // namespace
