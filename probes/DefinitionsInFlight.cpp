#include "probes/DefinitionsInFlight.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/MarkerPlatform.h"

namespace {

// Class definitions nest on one thread (defining a class loads its
// superclass inside), never deeper than a class hierarchy in practice.
constexpr int kMaxDepth = 64;

// One thread's definitions in flight, innermost last. The owner thread
// writes; a waiting change reads the depth and the generations.
struct Slot {
  std::atomic<int> myDepth{0};
  std::atomic<uint64_t> myGenerations[kMaxDepth] = {};
  std::string myNames[kMaxDepth];  // the owner's only
  bool myInUse = false;            // guarded by ourSlotsLock
};

// Never destroyed: threads may still load classes while the process exits.
KImmortal<KLock> ourSlotsLockCell;
KLock& ourSlotsLock = ourSlotsLockCell.myValue;
KImmortal<std::vector<Slot*>> ourSlotsCell;
std::vector<Slot*>& ourSlots = ourSlotsCell.myValue;

uint64_t ourGeneration = 1;  // guarded by ourLock
// Definitions from generations below this one were given up by a wait that
// hit its bound (a failed definition never posts ClassLoad).
std::atomic<uint64_t> ourGivenUpBelow{0};
std::atomic<bool> ourFullLogged{false};

// The calling thread's slot, handed back to the pool when the thread ends
// (a slot is reused rather than freed: a waiter may be reading it).
struct SlotOwner {
  Slot* mySlot = nullptr;
  ~SlotOwner() {
    if (mySlot != nullptr) {
      LockHolder holder(&ourSlotsLock, LOCK_PLACE);
      mySlot->myDepth.store(0, std::memory_order_release);
      mySlot->myInUse = false;
    }
  }
};
thread_local SlotOwner ourOwner;

Slot* ownSlot() {
  if (ourOwner.mySlot != nullptr) {
    return ourOwner.mySlot;
  }
  LockHolder holder(&ourSlotsLock, LOCK_PLACE);
  for (Slot* slot : ourSlots) {
    if (!slot->myInUse) {
      slot->myInUse = true;
      ourOwner.mySlot = slot;
      return slot;
    }
  }
  Slot* slot = new Slot();
  slot->myInUse = true;
  ourSlots.push_back(slot);
  ourOwner.mySlot = slot;
  return slot;
}

// Drops the records that waits have given up, keeping the others in order;
// a waiter reading meanwhile still finds every kept record below the old
// depth (records only move down, and the depth drops last).
int dropGivenUp(Slot* slot, int depth) {
  const uint64_t givenUpBelow = ourGivenUpBelow.load(std::memory_order_relaxed);
  int kept = 0;
  for (int i = 0; i < depth; i++) {
    const uint64_t generation = slot->myGenerations[i].load(std::memory_order_relaxed);
    if (generation >= givenUpBelow) {
      if (kept != i) {
        slot->myGenerations[kept].store(generation, std::memory_order_release);
        slot->myNames[kept].swap(slot->myNames[i]);
      }
      kept++;
    }
  }
  slot->myDepth.store(kept, std::memory_order_release);
  return kept;
}

}  // namespace

uint64_t DefinitionsInFlight::advanceGeneration() {
  return ++ourGeneration;
}

void DefinitionsInFlight::definitionStarted(const char* name) {
  if (name == nullptr) {
    return;
  }
  Slot* slot = ownSlot();
  int depth = slot->myDepth.load(std::memory_order_relaxed);
  if (depth == kMaxDepth) {
    depth = dropGivenUp(slot, depth);
    if (depth == kMaxDepth) {
      if (!ourFullLogged.exchange(true)) {
        Logger::message(KString("Class definitions nest too deeply to be followed; a probe change may miss ") +
                        name);
      }
      return;
    }
  }
  slot->myNames[depth].assign(name);
  slot->myGenerations[depth].store(ourGeneration, std::memory_order_relaxed);
  slot->myDepth.store(depth + 1, std::memory_order_release);
}

void DefinitionsInFlight::classLoaded(jclass klass) {
  Slot* slot = ourOwner.mySlot;
  if (slot == nullptr || slot->myDepth.load(std::memory_order_relaxed) == 0) {
    return;
  }
  KJVMTIMemory<char> signature;
  if (ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr) != JVMTI_ERROR_NONE ||
      signature.get() == nullptr || signature.get()[0] != 'L' || std::strlen(signature.get()) < 3) {
    return;  // arrays and primitives have no hook; an unnamed class is never matched
  }
  const char* name = signature.get() + 1;
  const size_t length = std::strlen(name) - 1;  // without the ';'
  // Records above the match are definitions that failed inside this one.
  for (int i = slot->myDepth.load(std::memory_order_relaxed) - 1; i >= 0; i--) {
    const std::string& recorded = slot->myNames[i];
    if (recorded.size() == length && recorded.compare(0, length, name, length) == 0) {
      slot->myDepth.store(i, std::memory_order_release);
      return;
    }
  }
}

bool DefinitionsInFlight::awaitOlderDefinitions(uint64_t generation, int boundMs) {
  const Slot* self = ourOwner.mySlot;  // its own definitions cannot end while it waits
  const int64_t deadline = MarkerPlatform::monotonicMs() + boundMs;
  for (;;) {
    bool waiting = false;
    {
      LockHolder holder(&ourSlotsLock, LOCK_PLACE);
      const uint64_t givenUpBelow = ourGivenUpBelow.load(std::memory_order_relaxed);
      for (const Slot* slot : ourSlots) {
        if (slot == self || !slot->myInUse) {
          continue;
        }
        const int depth = slot->myDepth.load(std::memory_order_acquire);
        for (int i = 0; i < depth && !waiting; i++) {
          const uint64_t started = slot->myGenerations[i].load(std::memory_order_acquire);
          waiting = started < generation && started >= givenUpBelow;
        }
        if (waiting) {
          break;
        }
      }
    }
    if (!waiting) {
      return true;
    }
    if (MarkerPlatform::monotonicMs() >= deadline) {
      uint64_t previous = ourGivenUpBelow.load(std::memory_order_relaxed);
      while (previous < generation && !ourGivenUpBelow.compare_exchange_weak(previous, generation)) {
      }
      Logger::message(KString("Probe retransformation: class definitions begun before the probe change did not end "
                              "within ") +
                      boundMs + " ms; classes they define may keep the previous probes");
      return false;
    }
    MarkerPlatform::sleepMs(1);
  }
}
