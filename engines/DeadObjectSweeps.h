#ifndef CVP_ENGINES_DEADOBJECTSWEEPS_H
#define CVP_ENGINES_DEADOBJECTSWEEPS_H

// The agent's look for the objects it keeps an eye on that the collector
// has freed: the VM is not asked to report them (JVMTIGlobals.h says why
// no ObjectFree event is on). All of it runs on the sampler thread, at each
// of its turns (each sampling pass, or its idle poll), in three parts:
// - the young recorded objects (ObjectEnumerator::sweepYoung): each is
//   asked about after the first collection that ends after its recording,
//   and, while it lives, after each of the next three; for 4 ms
//   a turn, and up to 16 ms while asks keep waiting. The freed ones' rows
//   go back, the others become survivors. While asks wait, the idle poll
//   comes after 1 ms instead of 100 (hasBacklog).
// - the surviving recorded objects (ObjectEnumerator::sweepSurvivors) and
// - the prepared classes (ClassLoadingProbe::sweepStep), each in paced
//   rounds: a step of up to 2 ms a turn; a round begins only after a
//   collection has ended since the last began (nothing is freed and no
//   class unloads but in a collection), one second after the last ended
//   at the soonest and no sooner than twenty times the CPU time the last
//   took, so the rounds take less than a twentieth of one CPU however
//   many objects and classes are watched. The unloaded classes' rows are
//   made at the flush that ends the turn.
// The collections are counted by CollectionCount: those the VM reports by
// its GarbageCollectionFinish event, and those it does not (the full
// collections of a heap inspection under Serial and Parallel, JDK 17),
// which its canary finds at the start of each turn. A VM that reports none
// has every turn count as a collection, and the rounds paced by time alone.
//
// What it costs: an object recorded is asked about once after the
// collection that follows its recording if that one freed it, as most
// objects are, up to four times if it outlives the next ones, and in the
// survivors' rounds after that: the work follows what is recorded and
// dies, not what is kept. A freed young object's row is back within a turn
// or a few of the collection that freed it (at 1,000,000 recorded objects a
// second, the asks take about 12 % of one CPU); a survivor's
// within a round and the gap after it; an unloaded class is seen at the
// first round after its collection, and before every table write
// (ClassLoadingProbe.h). bench/recording/allocation_churn.py and
// sweep_cost.py measure them.
//
// Thread contract: the sampler thread alone (its state is not locked),
// holding no lock: the sampler's monitor is held for its waits only, and
// no sweep takes ourLock but the flush of unloaded classes at the end of a
// turn, after every JNI call of the sweeps (WeakWatchList.h); the classes
// that the one ask for the VM's collector loads (CollectionCount.h) take it
// in their events, as any thread's do, and never under a sweep. Agent threads
// stop at VM death without waiting for a step to end: a step asks no more
// once they are stopping, no sweep begins after that, and the rows a step
// gives back are of objects the exit snapshot's heap walk cannot meet.

#include <jni.h>

class DeadObjectSweeps {
 public:
  static void onSamplerTurn(JNIEnv* jni);
  // Whether a sweep has work waiting (young objects that met a collection,
  // a round under way): the sampler thread then polls sooner.
  static bool hasBacklog();
  static constexpr int kBacklogPollMs = 1;
};

#endif
