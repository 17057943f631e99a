#ifndef CVP_ENGINES_DEADOBJECTSWEEPS_H
#define CVP_ENGINES_DEADOBJECTSWEEPS_H

// The agent's look for the objects it keeps an eye on that the collector
// has freed: the VM is not asked to report them (JVMTIGlobals.h says why
// no ObjectFree event is on). Two sweeps, both on the sampler thread, at
// each of its turns (each sampling pass, or its idle poll every 100 ms):
// - the allocation rows of recorded objects (ObjectEnumerator::sweep): a
//   round over every watched row, in steps of at most a few milliseconds a
//   turn, gives back the rows of freed objects;
// - the prepared classes (ClassLoadingProbe::noticeUnloadedClasses), in one
//   go: the unloaded ones are queued and become "Class Loading" rows at the
//   flush that ends the turn.
// Each kind's rounds are paced: the next begins one second after the last
// ended at the soonest, and no sooner than twenty times the CPU time the
// last took, so over time a sweep takes less than a twentieth of one CPU
// however many objects are watched; while the rows' round runs, each of
// its steps asks no more once 2 ms have passed, a tenth of a sampling
// turn. A row costs the sweep about 20 ns of CPU (bench/recording/
// sweep_cost.py: a round over a million rows took 15 ms of CPU in 8 steps,
// one over four million 85 ms in 45). A freed object's row is back at most
// a round and the gap after it from the collection: about 2 s while up to
// a million recorded objects live and the sampler idles (rounds of 0.7 s),
// about 7 s with four million; an unloaded class is seen within about a
// second, and before every table write (ClassLoadingProbe.h).
//
// Thread contract: the sampler thread alone (its state is not locked),
// holding no lock: the sampler's monitor is held for its waits only, and
// the class sweep takes ourLock, which is taken before that monitor
// (YoungThreads::add wakes the sampler under ourLock). Agent threads stop
// at VM death without waiting for a step to end: a step asks no more once
// they are stopping, no sweep begins after that, and the rows a step gives
// back are of objects the exit snapshot's heap walk cannot meet.

#include <jni.h>

class DeadObjectSweeps {
 public:
  static void onSamplerTurn(JNIEnv* jni);
};

#endif
