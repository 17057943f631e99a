// The proof a fast stack read at an exception event must give before it is
// believed (OwnStackReader::provenAtEvent): method ids stand in as
// distinct addresses; no VM is needed.
#include <gtest/gtest.h>

#include <vector>

#include "engines/OwnStackReader.h"

namespace {

using Frame = OwnStackReader::FastFrame;

// Distinct fake method ids.
jmethodID id(int n) {
  // Each call returns the address of one element of a single static array, so ids for different n
  // differ and stay the same across calls; n must stay below 16.
  static char ids[16];
  return reinterpret_cast<jmethodID>(&ids[n]);
}

// kThrower is passed as the event's method in every case, so a read whose top frame is any other
// id is not the event's stack.
const jmethodID kThrower = id(1);
const jmethodID kCaller = id(2);
const jmethodID kOutermost = id(3);
const jmethodID kContinuationEntry = id(4);
const jmethodID kCarrierRun = id(5);
const jmethodID kCarrierBottom = id(6);

// Builds a read top frame first, as the cases list it; every frame gets the same first field, 7,
// so only the method id varies between frames.
std::vector<Frame> frames(std::initializer_list<jmethodID> methods) {
  std::vector<Frame> out;
  for (jmethodID method : methods) out.push_back(Frame{7, method});
  return out;
}

// The expected result, proven, is the number of frames believed, or 0 when the read is refused.
// For example, the six-frame virtual case gives 3: kThrower, kCaller and kContinuationEntry are
// kept, and the id-less frame and the carrier's frames below the entry are dropped.
struct Case {
  const char* what;
  std::vector<Frame> read;
  bool virtualThread;
  jmethodID outermost;
  jmethodID virtualBottom;
  jint proven;
};

TEST(OwnStackReaderTest, AFastReadAtAnEventIsBelievedOnlyWithBothEndsProven) {
  const Case cases[] = {
      {"platform: the event's method on top, the thread's outermost at the bottom",
       frames({kThrower, kCaller, kOutermost}), false, kOutermost, nullptr, 3},
      {"platform: another method on top (not the event's stack)", frames({kCaller, kThrower, kOutermost}), false,
       kOutermost, nullptr, 0},
      {"platform: cut short, ending elsewhere", frames({kThrower, kCaller}), false, kOutermost, nullptr, 0},
      {"platform: no outermost learnt yet", frames({kThrower, kCaller, kOutermost}), false, nullptr, nullptr, 0},
      {"platform: a frame without an id", frames({kThrower, nullptr, kOutermost}), false, kOutermost, nullptr, 0},
      {"virtual: kept up to the continuation's entry, the carrier's frames dropped",
       frames({kThrower, kCaller, kContinuationEntry, nullptr, kCarrierRun, kCarrierBottom}), true, kCarrierBottom,
       kContinuationEntry, 3},
      {"virtual: the entry twice (a continuation inside the thread)",
       frames({kThrower, kContinuationEntry, kCaller, kContinuationEntry, kCarrierRun}), true, nullptr,
       kContinuationEntry, 0},
      {"virtual: no entry (the outer frames still in their chunk)", frames({kThrower, kCaller, kCarrierRun}), true,
       nullptr, kContinuationEntry, 0},
      {"virtual: no entry learnt yet", frames({kThrower, kContinuationEntry, kCarrierRun}), true, nullptr, nullptr, 0},
      {"virtual: another method on top", frames({kCaller, kContinuationEntry, kCarrierRun}), true, nullptr,
       kContinuationEntry, 0},
      {"virtual: a frame of its own without an id", frames({kThrower, nullptr, kContinuationEntry}), true, nullptr,
       kContinuationEntry, 0},
      {"an empty read", frames({}), false, kOutermost, nullptr, 0},
  };
  // Each read is passed as a pointer and a jint count. The empty read passes a count of 0 and must
  // give 0 even with a valid outermost.
  for (const Case& c : cases) {
    EXPECT_EQ(OwnStackReader::provenAtEvent(c.read.data(), static_cast<jint>(c.read.size()), kThrower,
                                            c.virtualThread, c.outermost, c.virtualBottom),
              c.proven)
        << c.what;
  }
}

}  // namespace
