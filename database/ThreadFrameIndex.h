#ifndef CVP_DATABASE_THREADFRAMEINDEX_H
#define CVP_DATABASE_THREADFRAMEINDEX_H

// ThreadFrameIndex: gives each (thread, call-tree frame) pair a number, the
// TFI, used as the row id in "threadframe" (naming the pair), "cpuprofiling"
// and "allocinfo" (holding the pair's figures). With one number for all
// three, the figures need no key of their own.
//
// Threads are known by ThreadInfo::myIndexForTFI (small, 1 upwards; 0 = no
// thread), which indexes a vector of per-thread frame -> TFI maps (null for
// a thread without rows; -1 in a map = no TFI). TFIs come from the pool of
// the "threadframe" table.
//
// One per database; locking is the caller's (ourLock in the agent, one
// thread per database in the front end).

#include "database/KIntChunkMap.h"
#include "foundation/KVector.h"

class DB;
struct AllocInfoRecord;
struct CPUProfilingRecord;

class ThreadFrameIndex {
 public:
  // Thread numbers and frames that the index accepts. The agent's numbers
  // come from its own pools and stay far below these bounds; numbers beyond
  // them can only come from a damaged file or a wrong front-end argument,
  // and would make the index allocate gigabytes for one entry.
  static constexpr int kMaxIndexForTFI = (1 << 24) - 1;
  static constexpr int kMaxFrame = (1 << 28) - 1;

  static bool isValidIndexForTFI(int indexForTFI) {
    return indexForTFI >= 0 && indexForTFI <= kMaxIndexForTFI;
  }
  static bool isValidFrame(int frame) { return frame >= 0 && frame <= kMaxFrame; }

  explicit ThreadFrameIndex(DB* db);
  ~ThreadFrameIndex();

  ThreadFrameIndex(const ThreadFrameIndex&) = delete;
  ThreadFrameIndex& operator=(const ThreadFrameIndex&) = delete;

  // The TFI of the pair, creating it (and its "threadframe" row) when create
  // is set; -1 when the pair has none and create is false, or when it has
  // none and the pool has no id left (every addressable TFI is taken: the
  // caller reports it). Hot path: two array indexings and no allocation
  // once the pair exists.
  // A negative indexForTFI, or creating for one that isValidIndexForTFI
  // refuses, is a broken invariant (asserted); a frame that isValidFrame
  // refuses has no TFI (-1), since no call-tree frame can have such a number.
  int getTFI(int indexForTFI, int frame, bool create);

  // Folds the thread's "cpuprofiling" and "allocinfo" rows into the pseudo
  // thread "<Oldest dead threads>" (its index deadIndexForTFI; its wall-time
  // flag deadNeedsWallTimeCorrection is set, the folded rows need the
  // correction too), deletes the thread's "threadframe" rows, releases its
  // TFIs and forgets the thread. Works with an exhausted pool: a
  // pseudo-thread row that cannot get a fresh TFI reuses the one just
  // released. A thread without a map (never recorded, or already folded) is
  // left alone.
  void changeThread(int indexForTFI, int deadIndexForTFI, bool& deadNeedsWallTimeCorrection);

  // Deletes the thread's "threadframe", "cpuprofiling" and "allocinfo" rows
  // without folding them anywhere, releases its TFIs and forgets the thread.
  // A thread without a map is left alone.
  void dropThread(int indexForTFI);

  // Rebuilds the index from the "threadframe" table of the database (after
  // the front end read one). Rows with indexForTFI 0 and frame 0 are empty
  // and stay unused. Rows whose thread number or frame isValid* refuses come
  // from a damaged file: they are left out of the index (their TFI is not
  // handed out again either). New TFIs start after the last row that holds
  // anything. Returns the number of rows left out.
  int fillIndexFromTable();

  // Calls visit(frame) for every frame at which the thread has a TFI, in
  // ascending frame order; nothing for a thread without rows. visit must
  // not create TFIs.
  template <typename Visit>
  void forEachFrame(int indexForTFI, Visit visit) {
    if (indexForTFI < 0 || indexForTFI >= myMaps.size() || myMaps.get(indexForTFI) == nullptr) {
      return;
    }
    typename KIntChunkMap<int>::EntryIterator it(myMaps.get(indexForTFI));
    while (it.advance()) {
      visit(it.getIndex());
    }
  }

  // Deletes every per-thread map; the index is empty afterwards.
  void clearThreadFrameIndex();

  // Memory used: the vector's pointers plus every map's chunk array and chunks.
  int64_t getAllocatedBytes() const;

 private:
  KIntChunkMap<int>* getOrCreateMap(int indexForTFI);
  // Marks the rows of tfi deleted; the figures they held, and whether each
  // row existed, go to the out-arguments. The TFI itself is not released.
  void deleteRows(int tfi, CPUProfilingRecord* op_cpu, bool* op_hadCPU, AllocInfoRecord* op_alloc, bool* op_hadAlloc);

  KVector<KIntChunkMap<int>*> myMaps;
  DB* myDB;
};

#endif
