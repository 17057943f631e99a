#ifndef CVP_PROBES_DEFINITIONSINFLIGHT_H
#define CVP_PROBES_DEFINITIONSINFLIGHT_H

// Classes whose class-load hook has run but whose definition has not
// completed yet, per thread, with the probe-set generation the hook used.
//
// Why: a run-time probe change lists the loaded classes to retransform them.
// A class whose hook ran with the old probe set but which becomes loaded
// only after that listing would keep the old probes until the next change.
// So a change first advances the generation (with the statuses settled),
// then waits until no other thread is still defining a class from an older
// generation, and only then lists the loaded classes.
//
// Threads and cost: the hook records (under ourLock, which it holds anyway)
// into a slot of its own thread; the ClassLoad event, which the VM posts on
// the defining thread once the class is listed among the loaded ones, takes
// the record back, matched by name (the VM also posts ClassLoad for classes
// that had no hook, hidden classes for one, and a definition that fails gets
// no ClassLoad at all). Neither takes a lock after a thread's first class;
// the slot list has a lock of its own, taken at a thread's first class, at
// its end and by the waiting change. Lock order: ourLock, then the slot list.

#include <jni.h>

#include <cstdint>

class DefinitionsInFlight {
 public:
  // Under ourLock, in the same hold that settles the probe statuses; returns
  // the new generation.
  static uint64_t advanceGeneration();

  // The hook, for a class the VM defines for the first time; under ourLock.
  static void definitionStarted(const char* name);
  // The ClassLoad event on the defining thread.
  static void classLoaded(jclass klass);

  // Waits, at most boundMs, until no other thread defines a class whose hook
  // ran before generation began. False when the bound was hit: those
  // definitions (failed ones, most likely) are then no longer waited for.
  static bool awaitOlderDefinitions(uint64_t generation, int boundMs);
};

#endif
