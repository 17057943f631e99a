#include "engines/OwnStackReader.h"

#include <atomic>
#include <cstdint>

#include "engines/KMethod.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

// The fast reader's interface as HotSpot exports it: one entry per frame,
// the bytecode index (negative for a native method) and the method id; the
// frame count, or a negative code when the stack could not be read.
using FastFrame = OwnStackReader::FastFrame;
struct FastTrace {
  JNIEnv* env;
  jint frameCount;
  FastFrame* frames;
};
using FastReader = void (*)(FastTrace* trace, jint depth, void* context);

constexpr uint64_t kCheckEvery = 1024;

// Set once at start-up; dropped (to null) for the rest of the process when a
// fast read differs from JVMTI's, by whichever thread finds it.
std::atomic<FastReader> ourFastReader{nullptr};
bool ourCheckEveryRead = false;
FastFrame ourFastFrames[OwnStackReader::kMaxFrames];
jvmtiFrameInfo ourCheckFrames[OwnStackReader::kMaxFrames];

// Counted by the reads under ourLock and by those at events alike.
std::atomic<uint64_t> ourFastReads{0};
std::atomic<uint64_t> ourCheckedReads{0};
std::atomic<uint64_t> ourDifferingReads{0};
std::atomic<uint64_t> ourJVMTIReads{0};
// The fast reader's last answer that sent a read to JVMTI: its frame count
// or error code (negative), for the debug line.
std::atomic<jint> ourLastRefusal{0};
// Fast reads refused for want of proof that they hold the whole stack.
std::atomic<uint64_t> ourUnprovenReads{0};

uint64_t count(const std::atomic<uint64_t>& counter) {
  return counter.load(std::memory_order_relaxed);
}

void add(std::atomic<uint64_t>& counter) {
  counter.fetch_add(1, std::memory_order_relaxed);
}

// The outermost method of the calling thread's stack, as its last JVMTI read
// that reached the bottom found it; null before that read.
thread_local jmethodID tOutermost = nullptr;

// Method ids known to be native methods of the Callback class: the innermost
// frame of a read the fast reader may answer. Filled as they are met.
constexpr int kKnownCallbacks = 64;
jmethodID ourCallbackNatives[kKnownCallbacks];
int ourCallbackNativeCount = 0;

bool isCallbackNative(JNIEnv* jni, jmethodID method) {
  for (int i = 0; i < ourCallbackNativeCount; i++) {
    if (ourCallbackNatives[i] == method) {
      return true;
    }
  }
  jboolean isNative = JNI_FALSE;
  if (ourJVMTI->IsMethodNative(method, &isNative) != JVMTI_ERROR_NONE || !isNative) {
    return false;
  }
  const int index = getMethodByID(jni, method);
  if (index == 0 || !isCallbackClassMethodIndex(index)) {
    return false;
  }
  if (ourCallbackNativeCount < kKnownCallbacks) {
    ourCallbackNatives[ourCallbackNativeCount++] = method;
  }
  return true;
}

// Whether a fast read of count frames is the thread's whole stack. The fast
// reader stops early where its walk meets a frame it cannot read past (a
// call from the VM into Java: class loading started from a method's first
// instruction, code run from an uncommon trap); what it read up to there
// is right, and every frame has an id. So the outer end decides: a thread's
// outermost frame, once a JVMTI read has reached it, stays while the
// thread lives, and a read cut short ends elsewhere. Its innermost frame
// must be a native method of Callback: there the thread called the agent
// from its Java code, with its last Java frame recorded; another event of
// the VM's (a contended monitor) may come with the thread anywhere inside
// the VM, and is read by JVMTI (the exception events name their top frame
// themselves: readAtEvent). A read as deep as asked shows no outer end and
// is not proven either.
bool provenWhole(JNIEnv* jni, const jvmtiFrameInfo* frames, jint count, jint maxFrames) {
  return count < maxFrames && tOutermost != nullptr && frames[count - 1].method == tOutermost &&
         frames[0].location == -1 && isCallbackNative(jni, frames[0].method);
}

bool sameStack(const jvmtiFrameInfo* frames, jint count, const jvmtiFrameInfo* other, jint otherCount) {
  if (count != otherCount) {
    return false;
  }
  for (jint i = 0; i < count; i++) {
    if (frames[i].method != other[i].method) {
      return false;
    }
  }
  return true;
}

// Reads the stack again through JVMTI (into check, maxFrames long) and
// compares; when they differ, the JVMTI read replaces the fast one and the
// fast reader is dropped. A failed JVMTI read proves nothing either way.
void checkFastRead(jvmtiFrameInfo* frames, jint* count, jint maxFrames, jvmtiFrameInfo* check) {
  jint checkCount = 0;
  if (ourJVMTI->GetStackTrace(nullptr, 0, maxFrames, check, &checkCount) != JVMTI_ERROR_NONE) {
    return;
  }
  add(ourCheckedReads);
  if (sameStack(frames, *count, check, checkCount)) {
    return;
  }
  add(ourDifferingReads);
  const jint fastCount = *count;
  for (jint i = 0; i < checkCount; i++) {
    frames[i] = check[i];
  }
  *count = checkCount;
  if (!ourCheckEveryRead) {
    ourFastReader.store(nullptr, std::memory_order_relaxed);
  }
  Logger::message(KString("Fast stack read differs from JVMTI's (") + KString((long)fastCount) + " against " +
                      KString((long)checkCount) + " frames)" +
                      (ourCheckEveryRead ? "" : "; stacks are read through JVMTI from now on"),
                  nullptr);
}

// A fast read's frames into JVMTI's form; false when a frame has no method
// id (ids are made on demand).
bool copyFastFrames(const FastFrame* fast, jint count, jvmtiFrameInfo* frames) {
  for (jint i = 0; i < count; i++) {
    if (fast[i].method == nullptr) {
      return false;
    }
    frames[i].method = fast[i].method;
    frames[i].location = fast[i].bci >= 0 ? fast[i].bci : -1;
  }
  return true;
}

// --- Reads at the exception events, without ourLock ---

// The outermost method of every virtual thread's stack as JVMTI gives it
// (the continuation's entry), learnt from the first JVMTI read of a virtual
// thread at an event that reached the bottom; kNoVirtualBottom once two
// such reads ended in different methods, which ends fast reads of virtual
// threads.
const jmethodID kNoVirtualBottom = reinterpret_cast<jmethodID>(static_cast<intptr_t>(-1));
std::atomic<jmethodID> ourVirtualBottom{nullptr};

void learnVirtualBottom(jmethodID bottom) {
  jmethodID known = nullptr;
  if (ourVirtualBottom.compare_exchange_strong(known, bottom, std::memory_order_relaxed) || known == bottom ||
      known == kNoVirtualBottom) {
    return;
  }
  ourVirtualBottom.store(kNoVirtualBottom, std::memory_order_relaxed);
  Logger::message("Virtual threads' stacks end in more than one method; they are read through JVMTI from now on",
                  nullptr);
}

// One OS thread's buffers for the reads at events, grown on demand from a
// size that holds most stacks to kMaxFrames. A virtual thread's reads use
// its carrier's: a thread cannot leave its carrier inside an event.
struct EventBuffers {
  EventBuffers() = default;
  EventBuffers(const EventBuffers&) = delete;
  EventBuffers& operator=(const EventBuffers&) = delete;
  ~EventBuffers() {
    delete[] myFrames;
    delete[] myFast;
    delete[] myCheck;
  }

  void grow(jint capacity) {
    delete[] myFrames;
    delete[] myFast;
    delete[] myCheck;
    myFrames = new jvmtiFrameInfo[capacity];
    myFast = new FastFrame[capacity];
    myCheck = new jvmtiFrameInfo[capacity];
    myCapacity = capacity;
  }

  jint myCapacity = 0;
  jvmtiFrameInfo* myFrames = nullptr;
  FastFrame* myFast = nullptr;
  jvmtiFrameInfo* myCheck = nullptr;
};

constexpr jint kFirstEventCapacity = 128;

thread_local EventBuffers tEventBuffers;

constexpr jint kFastReadFull = -1;

// The fast read of the calling thread at an event into the thread's
// buffers; its frame count when it is proven to be the whole stack (see
// the header), kFastReadFull when it was as deep as the buffers (it shows
// no outer end), else 0.
jint fastReadAtEvent(JNIEnv* jni, jmethodID eventMethod, bool virtualThread, EventBuffers& buffers) {
  const FastReader reader = ourFastReader.load(std::memory_order_relaxed);
  if (reader == nullptr || jni == nullptr) {
    return 0;
  }
  FastTrace trace{jni, 0, buffers.myFast};
  reader(&trace, buffers.myCapacity, nullptr);
  const jint count = trace.frameCount;
  if (count >= buffers.myCapacity) {
    return kFastReadFull;
  }
  const jmethodID bottom = ourVirtualBottom.load(std::memory_order_relaxed);
  const jint end = OwnStackReader::provenAtEvent(buffers.myFast, count, eventMethod, virtualThread, tOutermost,
                                                 bottom == kNoVirtualBottom ? nullptr : bottom);
  if (end <= 0) {
    if (count > 0 && buffers.myFast[0].method == eventMethod) {
      add(ourUnprovenReads);
    } else {
      ourLastRefusal.store(count, std::memory_order_relaxed);
    }
    return 0;
  }
  (void)copyFastFrames(buffers.myFast, end, buffers.myFrames);  // every id checked
  return end;
}

}  // namespace

void OwnStackReader::initialize() {
  ourCheckEveryRead = DebugSwitches::isDebug("stackreads");
  if (ourJVMTI == nullptr || DebugSwitches::isDebug("jvmtistacks")) {
    return;
  }
  // Any function of the JVMTI table lies in the VM's own library.
  const void* inVM = reinterpret_cast<const void*>(ourJVMTI->functions->GetStackTrace);
  ourFastReader.store(reinterpret_cast<FastReader>(findFunctionBeside(inVM, "AsyncGetCallTrace")),
                      std::memory_order_relaxed);
}

jvmtiError OwnStackReader::read(JNIEnv* jni, bool platformThread, jvmtiFrameInfo* frames, jint maxFrames,
                                 jint* count) {
  const FastReader reader = ourFastReader.load(std::memory_order_relaxed);
  if (reader != nullptr && platformThread && jni != nullptr && maxFrames > 0 && maxFrames <= kMaxFrames) {
    FastTrace trace{jni, 0, ourFastFrames};
    reader(&trace, maxFrames, nullptr);
    bool usable = trace.frameCount > 0 && trace.frameCount <= maxFrames &&
                  copyFastFrames(ourFastFrames, trace.frameCount, frames);
    if (usable && !provenWhole(jni, frames, trace.frameCount, maxFrames)) {
      usable = false;
      add(ourUnprovenReads);
    }
    if (usable) {
      *count = trace.frameCount;
      const uint64_t fast = ourFastReads.fetch_add(1, std::memory_order_relaxed) + 1;
      if (ourCheckEveryRead || fast % kCheckEvery == 0) {
        checkFastRead(frames, count, maxFrames, ourCheckFrames);
      }
      return JVMTI_ERROR_NONE;
    }
    ourLastRefusal.store(trace.frameCount, std::memory_order_relaxed);
  }
  add(ourJVMTIReads);
  const jvmtiError error = ourJVMTI->GetStackTrace(nullptr, 0, maxFrames, frames, count);
  if (error == JVMTI_ERROR_NONE && platformThread && *count > 0 && *count < maxFrames) {
    tOutermost = frames[*count - 1].method;
  }
  return error;
}

jint OwnStackReader::provenAtEvent(const FastFrame* frames, jint count, jmethodID eventMethod, bool virtualThread,
                                   jmethodID outermost, jmethodID virtualBottom) {
  if (count <= 0 || eventMethod == nullptr || frames[0].method != eventMethod) {
    return 0;
  }
  jint end = count;
  if (!virtualThread) {
    if (outermost == nullptr || frames[count - 1].method != outermost) {
      return 0;
    }
  } else {
    if (virtualBottom == nullptr) {
      return 0;
    }
    end = 0;
    for (jint i = 0; i < count; i++) {
      if (frames[i].method != virtualBottom) {
        continue;
      }
      if (end != 0) {
        return 0;  // twice: a continuation run inside the thread
      }
      end = i + 1;
    }
  }
  // The thread's own frames must all have ids (the carrier's beyond a
  // virtual thread's may not).
  for (jint i = 0; i < end; i++) {
    if (frames[i].method == nullptr) {
      return 0;
    }
  }
  return end;
}

jvmtiError OwnStackReader::readAtEvent(JNIEnv* jni, jmethodID eventMethod, bool virtualThread,
                                        const jvmtiFrameInfo** op_frames, jint* op_count) {
  EventBuffers& buffers = tEventBuffers;
  if (buffers.myCapacity == 0) {
    buffers.grow(kFirstEventCapacity);
  }
  jint count = fastReadAtEvent(jni, eventMethod, virtualThread, buffers);
  if (count == kFastReadFull && buffers.myCapacity < kMaxFrames) {
    buffers.grow(kMaxFrames);
    count = fastReadAtEvent(jni, eventMethod, virtualThread, buffers);
  }
  if (count > 0) {
    const uint64_t fast = ourFastReads.fetch_add(1, std::memory_order_relaxed) + 1;
    if (ourCheckEveryRead || fast % kCheckEvery == 0) {
      checkFastRead(buffers.myFrames, &count, buffers.myCapacity, buffers.myCheck);
    }
    *op_frames = buffers.myFrames;
    *op_count = count;
    return JVMTI_ERROR_NONE;
  }
  while (true) {
    add(ourJVMTIReads);
    const jvmtiError error = ourJVMTI->GetStackTrace(nullptr, 0, buffers.myCapacity, buffers.myFrames, &count);
    if (error != JVMTI_ERROR_NONE) {
      return error;
    }
    if (count < buffers.myCapacity || buffers.myCapacity >= kMaxFrames) {
      break;
    }
    buffers.grow(kMaxFrames);  // as deep as asked: the stack may go on
  }
  if (count > 0 && count < buffers.myCapacity) {
    if (virtualThread) {
      learnVirtualBottom(buffers.myFrames[count - 1].method);
    } else {
      tOutermost = buffers.myFrames[count - 1].method;
    }
  }
  *op_frames = buffers.myFrames;
  *op_count = count;
  return JVMTI_ERROR_NONE;
}

void OwnStackReader::logCounts() {
  if (!ourCheckEveryRead) {
    return;
  }
  Logger::message(KString("stack reads: ") + KString((long)count(ourFastReads)) + " fast, " +
                      KString((long)count(ourCheckedReads)) + " checked, " + KString((long)count(ourDifferingReads)) +
                      " differed, " + KString((long)count(ourJVMTIReads)) + " through JVMTI (" +
                      KString((long)count(ourUnprovenReads)) + " unproven fast reads; last refusal " +
                      KString((long)ourLastRefusal.load(std::memory_order_relaxed)) + "); fast reader " +
                      (ourFastReader.load(std::memory_order_relaxed) != nullptr ? "on" : "off"),
                  nullptr);
}
