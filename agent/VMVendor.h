#ifndef CVP_AGENT_VMVENDOR_H
#define CVP_AGENT_VMVENDOR_H

// What the start-up concludes from the VM's system properties: which
// vendor's quirks apply, and whether the VM is too old to profile.

struct VMVendorFlags {
  bool myIsIBM;
  bool myIsJRockit;
  bool myIsMac;
};

// vendor is "java.vm.vendor", vmName "java.vm.name" (either may be empty).
// Oracle took over JRockit in 2010, so "Oracle" once meant JRockit; today's
// Oracle-built HotSpot VMs report "Oracle Corporation" too, and must not take
// the JRockit paths. An "Oracle" vendor counts as JRockit only when the VM's
// name says JRockit; "BEA" always does.
VMVendorFlags classifyVMVendor(const char* vendor, const char* vmName);

// JRockit of Java 5: "java.vm.version" contains "1.5.0" anywhere.
bool isJava5JRockit(const char* vmVersion);

// IBM VMs older than the minimum build date cannot be profiled. The date is
// "20080816" for the session "WebSphere" and "20081105" otherwise; the whole
// "java.vm.info" text is compared with it byte by byte (signed chars, as
// strcmp does for ASCII).
const char* minimumIBMBuildDate(const char* sessionName);
bool isUnsupportedIBMBuild(const char* vmInfo, const char* sessionName);

#endif
