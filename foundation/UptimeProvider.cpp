#include "foundation/UptimeProvider.h"

#include "foundation/PlatformServices.h"

// Early among the library's static objects so that uptime 0 is the moment
// the library was loaded, before other initialisers may log.
__attribute__((init_priority(102))) UptimeProvider ourUptimeProvider;

UptimeProvider::UptimeProvider() : myStartNs(getTimeNs()) {}

int64_t UptimeProvider::getUptimeNs() const { return getTimeNs() - myStartNs; }

int64_t UptimeProvider::getUptimeMs() const { return getUptimeNs() / 1000000; }
