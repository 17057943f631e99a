// Windows form of the out-of-memory notice (see frontend/OutOfMemoryNotice.h
// and OutOfMemoryBox.h).

#include <atomic>

#include "frontend/OutOfMemoryNotice.h"
#include "platform/windows/frontend/OutOfMemoryBox.h"

namespace {

std::atomic<MessageBoxFunction> ourBox(nullptr);

}  // namespace

void setOutOfMemoryBox(MessageBoxFunction box) {
  ourBox.store(box, std::memory_order_release);
}

void showOutOfMemoryNotice() {
  MessageBoxFunction box = ourBox.load(std::memory_order_acquire);
  if (box == nullptr) {
    box = MessageBoxW;
  }
  // The answer (OK, or 0 where no box can be shown, as in a service) changes
  // nothing: the front end has its exception either way.
  (void)box(nullptr, L"Out of memory.\n\nPlease contact support@corvane.com", L"Corvane Java Profiler 9.0.8",
            MB_OK | MB_ICONERROR);
}
