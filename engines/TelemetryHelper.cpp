/*
 * Tracks open user-table rows that carry a threshold and answers whether any has been open past
 * it. Creating and closing a row edit ourLastingEvents under the callers' lock, then publish two
 * atomics: the earliest due uptime and the entry count. isFrequentSampling reads only those
 * atomics, the count first.
 */
#include "engines/TelemetryHelper.h"

#include <atomic>

#include "foundation/KImmortal.h"
#include "foundation/UptimeProvider.h"

namespace {

KImmortal<KVector<EventDescriptor>> ourLastingEventsCell(10);

// Copies of what isFrequentSampling needs, kept apart from the vector so
// that the lock-free reader never touches the vector's storage.
std::atomic<int> ourLastingEventCount(0);
std::atomic<int64_t> ourNearestUptimeToActivateFrequentSamplingNs(0);

void publishCount() {
  ourLastingEventCount.store(ourLastingEvents.size(), std::memory_order_release);
}

}  // namespace

KVector<EventDescriptor>& ourLastingEvents = ourLastingEventsCell.myValue;

int64_t getNearestUptimeToActivateFrequentSamplingNs() {
  return ourNearestUptimeToActivateFrequentSamplingNs.load(std::memory_order_acquire);
}

void frequentSamplingRowCreated(int tableID, int rowIndex, int thresholdMs) {
  if (thresholdMs < 0) {
    return;
  }
  EventDescriptor event;
  // The threshold is scaled from ms to ns: a 250 ms row opened at uptime 1,000,000,000 ns is due
  // at 1,250,000,000 ns.
  event.dueUptimeNs = ourUptimeProvider.getUptimeNs() + static_cast<int64_t>(thresholdMs) * 1000000;
  event.tableID = tableID;
  event.rowIndex = rowIndex;
  ourLastingEvents.add(event);
  const int64_t nearest = getNearestUptimeToActivateFrequentSamplingNs();
  // 0 stands for no entry, so the first registration always sets the nearest time; later ones only
  // lower it.
  if (nearest == 0 || nearest > event.dueUptimeNs) {
    ourNearestUptimeToActivateFrequentSamplingNs.store(event.dueUptimeNs, std::memory_order_release);
  }
  publishCount();
}

void frequentSamplingRowClosed(int tableID, int rowIndex) {
  if (ourLastingEvents.empty()) {
    return;
  }
  int matched = -1;
  // Scanning from the end and stopping at the first match removes the most recent registration of
  // a repeated row.
  for (int i = ourLastingEvents.size() - 1; i >= 0 && matched < 0; i--) {
    const EventDescriptor& event = ourLastingEvents.get(i);
    if (event.tableID == tableID && event.rowIndex == rowIndex) {
      matched = i;
    }
  }
  if (matched >= 0) {
    ourLastingEvents.removeRange(matched, matched + 1);
  }
  // Every entry that stays counts, a second registration of the same row
  // included: it is still open and still due.
  int64_t nearest = 0;
  for (int i = 0; i < ourLastingEvents.size(); i++) {
    const int64_t due = ourLastingEvents.get(i).dueUptimeNs;
    if (nearest == 0 || due < nearest) {
      nearest = due;
    }
  }
  ourNearestUptimeToActivateFrequentSamplingNs.store(nearest, std::memory_order_release);
  publishCount();
}

bool isFrequentSampling() {
  // With no entries the nearest time is 0, which any uptime reaches; the count check keeps that
  // from reading as due.
  if (ourLastingEventCount.load(std::memory_order_acquire) == 0) {
    return false;
  }
  return ourUptimeProvider.getUptimeNs() >= getNearestUptimeToActivateFrequentSamplingNs();
}
