#ifndef CVP_ENGINES_COLLECTIONCOUNT_H
#define CVP_ENGINES_COLLECTIONCOUNT_H

// The count of the collections that may have freed an object the agent
// watches or unloaded a class, those the VM does not report included, and
// whether a count that did not move proves that none did. The sweeps for
// freed objects pace on it (DeadObjectSweeps.h, ObjectEnumerator.h), and a
// table write skips its look for unloaded classes on it (ClassLoadingProbe.h).
//
// The VM reports a collection by its GarbageCollectionFinish event, but not
// each one (BENCHMARKS.md, "Collections the VM reports", has what was seen
// and how):
// - G1, JDK 17 and 25, reports every pause that frees an object or unloads
//   a class: young, mixed and full ones, a concurrent cycle's Remark and
//   Cleanup, and the full ones of a heap inspection (jcmd
//   GC.class_histogram, jmap -histo:live) and of a heap dump of live
//   objects (HotSpotDiagnosticMXBean.dumpHeap).
// - Serial and Parallel report their young and full collections, but on
//   JDK 17 not the full ones of a heap inspection or of a live heap dump,
//   which unload classes and clear weak references all the same (JDK 25
//   reports them).
// - ZGC and Shenandoah clear weak references and unload classes while the
//   program runs, some of it after the last pause they report of a cycle.
//
// The unreported collections of Serial and Parallel are found by a canary:
// a JNI weak reference to a fresh object that nothing refers to. These
// collectors stop the program for each collection and free, in it, every
// object no path reaches in the space they collect: a young collection
// empties the space where the canary was made, a full one the whole heap
// (the ones the VM leaves unreported are full ones). So while the canary
// stands, no collection of theirs has ended since it was last seen; once
// it is gone and the reported count has not moved since then, one the VM
// did not report has ended, and is counted. Under a concurrent collector
// the canary proves nothing: an object made during a cycle counts as alive
// for that cycle, which may still unload classes after it (G1's Remark
// does, but G1 reports it).
//
// What an unmoved count proves, by the collector the VM names (VMCollector.h):
//   G1                  that nothing was freed: the count of reported pauses
//   Serial, Parallel    the same, where a canary stood at the end of both
//                       reads (one gone in between moved the count)
//   any other           nothing; nor before the VM was asked, nor where it
//                       reports no collection
// The VM is asked once, on the sampler thread, after the first table write
// that wanted to know; until then every write looks.
//
// The canary is made again by whoever finds it gone: the sampler thread at
// its turn, a table write. It is the agent's own object, never
// recorded as the program's allocation; one unreachable java.lang.Object,
// which a memory snapshot may show among the unreachable objects.
//
// Locks: the counts are atomics. The canary is under a lock of its own,
// held over its few JNI calls (a look, a renewal), taken by no event
// handler and never under ourLock; a table write that finds it taken looks
// rather than waits.

#include <jni.h>

#include <cstdint>

#include "engines/VMCollector.h"

class CollectionCount {
 public:
  // The VM's GarbageCollectionFinish event: on a VM thread at a safepoint;
  // one atomic add, no lock, no JNI.
  static void onCollectionFinished();
  // Whether that event is on (the VM may not offer it). Where it is not,
  // every sampler turn counts as a collection, and the count proves nothing.
  static void setReported(bool reported);
  static bool isReported();

  // The collections counted so far: those the VM reported, those the
  // canary found. No lock, no JNI.
  static int64_t ended();

  // A turn of the sampler thread, holding no lock: looks at the canary
  // (counting the collection that freed it, where the VM did not report
  // one), makes a new one where none stands, and asks the VM for its
  // collector once a table write wanted to know.
  static void onSamplerTurn(JNIEnv* jni);

  // For a table write, holding no lock: the count after a look at the
  // canary, where a later read that finds it unmoved proves that no object
  // was freed and no class unloaded in between; -1 where it cannot.
  static int64_t provingEveryFree(JNIEnv* jni);

  // Whether an unmoved count proves that nothing was freed: the table above.
  static bool proves(VMCollector::Kind collector, bool reported, bool canaryStands);

  // The collector as if the VM had been asked (tests).
  static void setCollector(VMCollector::Kind collector);
};

#endif  // CVP_ENGINES_COLLECTIONCOUNT_H
