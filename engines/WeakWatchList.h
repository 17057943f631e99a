#ifndef CVP_ENGINES_WEAKWATCHLIST_H
#define CVP_ENGINES_WEAKWATCHLIST_H

// WeakWatchList: objects the agent keeps an eye on through JNI weak
// references, each with an int of its owner's (an allocation row's tag, a
// class name's string id), and the rounds of a sweep that finds, in steps,
// which of them the collector has freed.
//
// A step has four parts, so that the owner's lock is never held over a JNI
// call: any JNI call may wait for a collection's safepoint (beside a
// System.gc() loop, each one waits for a whole collection), and the owners'
// locks are taken on the application's threads.
//   take      under the owner's lock: the next entries of the round
//   whichFreed  no lock: asks the VM which of their objects are freed
//   remove    under the owner's lock: the freed entries leave the list
//   release   no lock: their weak references are deleted
// A weak reference that reads null stays null (the collector clears one
// only for an object no path reaches any more, not even a finalizer's), so
// what whichFreed finds still holds when remove runs. A step whose time
// runs out before it has asked about all it took puts the rest back
// (resumeAt): a round is done only once every entry was asked about.
//
// One step at a time (the owner's sweep turn). Places that take hands out
// stay valid until the step's remove: add only appends, remove leaves a
// hole, and holes are dropped by take alone, when a round begins, before it
// hands out places of its own.
//
// No lock of its own: the owner's lock guards it. step() takes that lock
// itself for its take and remove parts and must be called without it; every
// other call but the two static ones runs under it; the static ones run
// with no lock held.

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/KLock.h"

class WeakWatchList {
 public:
  struct Entry {
    jweak ref = nullptr;
    int value = 0;
  };
  // An entry handed out by take, with its place in the list.
  struct Taken {
    size_t place = 0;
    Entry entry;
  };

  void add(jweak ref, int value);
  // Entries watched and not yet found freed.
  size_t size() const { return myLive; }
  // The next up to maxRows entries of the round (batch is cleared first).
  // True when they reach the last entry: the round is done, and the next
  // take begins a new one at the first.
  bool take(size_t maxRows, std::vector<Taken>* batch);
  // The entry at a place that take handed out in this step leaves the list.
  void remove(size_t place);
  // The round goes on at a place take handed out in this step: the step
  // asked about none from there on (its time ran out).
  void resumeAt(size_t place) { myCursor = place; }
  // The next take begins a new round at the first entry.
  void restartRound() { myCursor = 0; }
  bool inRound() const { return myCursor > 0; }

  // When a sweep asks no more: at a time on the agent's clock (getTimeNs),
  // and, for the agent threads' own sweeps, once those threads are asked to
  // stop (VM death: a thread of theirs in native code then only holds up
  // the exit).
  struct Until {
    int64_t deadlineNs = INT64_MAX;
    bool agentThreadsStop = false;
    bool reached() const;
    bool stopping() const;  // the agent threads' part alone
  };

  // No lock held: asks about the entries of batch in order until until is
  // reached, and moves those whose objects the collector has freed to the
  // front. It asks about one at least, unless the agent threads stop: a
  // step whose time ran out before its first ask (its thread waited for a
  // CPU, or for the owner's lock) would otherwise ask about none, turn
  // after turn, and its round would never end. Answers how many were
  // freed and how many asked about: batch then holds the freed, the others
  // asked about, and last, in the order they came, those not asked about.
  // An element of batch is anything with an Entry named entry.
  struct Asked {
    size_t freed = 0;
    size_t asked = 0;
  };
  template <typename T>
  static Asked whichFreed(JNIEnv* jni, std::vector<T>* batch, const Until& until) {
    noLockHeld();
    Asked result;
    for (; result.asked < batch->size(); result.asked++) {
      // Each ask may wait for a collection: the limit is looked at often.
      if ((result.asked & 7) == 0 && (result.asked > 0 ? until.reached() : until.stopping())) break;
      if (isFreed(jni, (*batch)[result.asked].entry.ref)) {
        std::swap((*batch)[result.freed++], (*batch)[result.asked]);
      }
    }
    return result;
  }
  // No lock held: deletes the weak references of the first freed entries.
  template <typename T>
  static void release(JNIEnv* jni, const std::vector<T>& batch, size_t freed) {
    for (size_t i = 0; i < freed; i++) deleteRef(jni, batch[i].entry.ref);
  }

  // What one step did.
  struct Step {
    int looked = 0;          // entries asked about
    int freed = 0;           // of them freed, now out of the list
    bool roundDone = false;  // every entry of the round has been asked about
  };
  // A whole step of the round, its four parts in order: lock guards the
  // list (and whatever gone touches), held for take and remove only;
  // gone(value) is called under it for each freed entry. batch is the
  // caller's, kept to spare an allocation per step. Called with no lock held.
  template <typename Gone>
  Step step(JNIEnv* jni, KLock* lock, size_t maxRows, const Until& until, std::vector<Taken>* batch, Gone gone) {
    Step done;
    {
      LockHolder holder(lock, LOCK_PLACE);
      done.roundDone = take(maxRows, batch);
    }
    const Asked asked = whichFreed(jni, batch, until);
    const size_t freed = asked.freed;
    {
      LockHolder holder(lock, LOCK_PLACE);
      for (size_t i = 0; i < freed; i++) {
        remove((*batch)[i].place);
        gone((*batch)[i].entry.value);
      }
      if (asked.asked < batch->size()) {
        // Those not asked about are the batch's last, in the order take
        // handed them out: the first of them is where the round goes on.
        resumeAt((*batch)[asked.asked].place);
        done.roundDone = false;
      }
    }
    release(jni, *batch, freed);
    done.looked = static_cast<int>(asked.asked);
    done.freed = static_cast<int>(freed);
    return done;
  }

 private:
  // The JNI calls of the sweeps, out of line.
  static void noLockHeld();
  static bool isFreed(JNIEnv* jni, jweak ref);
  static void deleteRef(JNIEnv* jni, jweak ref);

  std::vector<Entry> myEntries;  // in the order added; holes have no ref
  size_t myCursor = 0;
  size_t myLive = 0;
};

#endif
