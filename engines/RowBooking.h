#ifndef CVP_ENGINES_ROWBOOKING_H
#define CVP_ENGINES_ROWBOOKING_H

// Where sampled CPU ends up: a thread's CPU profiling rows. Every rule that
// decides where an interval goes (the passes' charging rule, a young
// thread's looks at its youth's end, the booking of CPU no sample placed)
// books through here, so that what a charge does to the rows is one thing.
// Under ourLock.

#include <cstdint>

class ThreadInfo;

// cpuDelta to frame and its callers on the rows of rows, the wall delta
// where a wall-time method lies on the path; nothing on a wait method, or
// for frame 0. A thread without rows (a virtual thread that ended after
// the pass read it) books on the rows of the ended threads.
void bookCPU(ThreadInfo* rows, int frame, int64_t wallDeltaNs, int64_t cpuDelta);

#endif
