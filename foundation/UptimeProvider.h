#ifndef CVP_FOUNDATION_UPTIMEPROVIDER_H
#define CVP_FOUNDATION_UPTIMEPROVIDER_H

// The agent's uptime on the agent clock (getTimeNs), counted from the moment
// ourUptimeProvider was built during the library's static initialisation.
// Telemetry, generations, user-table rows, getUptimeMs and the log file's
// time stamps read it. No state besides the start value; any thread.

#include <cstdint>

class UptimeProvider {
 public:
  UptimeProvider();

  int64_t getUptimeMs() const;  // truncated
  int64_t getUptimeNs() const;
  int64_t getStartNs() const { return myStartNs; }

 private:
  int64_t myStartNs;
};

extern UptimeProvider ourUptimeProvider;

#endif
