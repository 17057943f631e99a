#ifndef CVP_ENGINES_GENERATIONS_H
#define CVP_ENGINES_GENERATIONS_H

// Object generations: objects are grouped by the advance at which they were
// first seen. An advance stores one "generation" row (the caller's value, a
// description, the uptime) and writes the new generation id into the upper
// 32 bits of the tag, in the heap tag space (heapTagSpace), of every object
// that has no generation yet.
// The lower 32 bits belong to allocation recording and the heap-snapshot
// writer and are never changed here.
//
// Generation ids are the rows' indexes from the table's index pool, so the
// first is 1; 0 in a tag's upper half means "no generation yet".
//
// Threads and locks: advanceGeneration runs under ourLock, taken by its
// callers (the Core native advanceGeneration0 and the heap-snapshot
// writer); the heap walk runs on the calling thread with the lock held.

#include <jni.h>

#include <cstdint>

#include "foundation/KString.h"

class Generations {
 public:
  // Opens the next generation and marks every live object with it. Empty
  // on success; else why the marking stopped (a VM on its way out answers
  // wrong phase): the generation row exists, its objects are not all marked.
  static KString advanceGeneration(JNIEnv* jni, int value, const KString& description);
  // The row of the next generation and its id, without marking any object:
  // for a caller whose own walk over every object marks them (markedTag).
  static int openGeneration(int value, const KString& description);
  static int getCurrentGenerationID() { return ourCurrentGenerationID; }

  // The tag after an advance to generation: the generation goes into an
  // empty upper half; a tag that has one keeps it.
  static int64_t markedTag(int64_t tag, int generation) {
    if (((uint64_t)tag >> 32) != 0) return tag;
    return (int64_t)(((uint64_t)(uint32_t)generation << 32) | ((uint64_t)tag & 0xffffffffULL));
  }

 private:
  static int ourCurrentGenerationID;
};

#endif
