#ifndef CVP_FOUNDATION_PLATFORMSERVICES_H
#define CVP_FOUNDATION_PLATFORMSERVICES_H

// The operating-system services the agent takes from the platform: the agent
// clock, CPU times, thread and process identity, the command line, a host id
// and the platform check. One header; the Linux forms live in
// PlatformServicesLinux.cpp. Any thread may call these; none takes ourLock.

#include <jni.h>

#include <cstdint>

#include "foundation/KString.h"
#include "foundation/KVector.h"

// The agent's monotonic ns clock (CLOCK_MONOTONIC): 0 on the first call of
// the process, then each call advances a process-wide total by the time that
// passed, at least 1 ns, so results strictly increase across threads and an
// idle gap of any length is counted in full. Lock-free apart from a
// few-instruction spin (see TimeAccumulator.h).
int64_t getTimeNs();

// CPU time (user + system, ns) of the calling thread; -1 when unreadable (a
// thread that used no CPU yet reads 0). Callers that subtract two readings
// check both.
int64_t getCurrentThreadCPUTimeNs();

// CPU time (user + system, ns) of another thread of this process, given by
// its native id (getCurrentThreadNativeID); 0 when the thread is gone. Values
// of the two thread forms can be subtracted from each other. A thread that has
// just ended (a join has returned) may still read its final time for a moment,
// until the kernel has reaped it and its id is gone.
int64_t getThreadCPUTimeNs(int64_t nativeThreadId);

// What the sampler reads of a thread to learn whether it is on a CPU: its
// CPU time (as getThreadCPUTimeNs) and a run stamp, a count that grows
// while the thread runs at a grain far below a time slice, so that two
// readings a few microseconds apart differ when the thread ran in between.
// Only whether the stamp changed means anything, not its unit. On Linux the
// CPU clock counts in ns and serves as both; Windows CPU times move in
// scheduler ticks (10-16 ms), so there the stamp is the thread's cycle count.
// runStamp is kNoRunStamp where the system keeps no such count; both fields
// are 0 when the thread is gone.
struct ThreadClocks {
  int64_t cpuNs;
  int64_t runStamp;
};
constexpr int64_t kNoRunStamp = -1;
ThreadClocks readThreadClocks(int64_t nativeThreadId);

// How often a thread of this process has given up its CPU of its own accord
// (to wait: a system call that blocked, a lock, a sleep, a safepoint) since
// it started; -1 where the system does not tell, or the thread is gone. A
// thread found off a CPU whose count has not moved since an earlier reading
// has only been preempted since: it was running up to where it stands.
int64_t getThreadVoluntarySwitches(int64_t nativeThreadId);
int64_t getCurrentThreadVoluntarySwitches();

// CPU time (user + system, ns) of the whole process; -1 when the call fails.
int64_t getProcessCPUTimeNs();

// Kernel thread id of the calling thread.
int64_t getCurrentThreadNativeID();

// Appends the process's own command line, one element per argument; the
// vector must be empty on entry (asserted). Left empty when unreadable.
void getCommandLineParameters(KVectorSafe<KString>* result);

// Decimal text of a stable unsigned 32-bit host identifier, computed once.
const KString& getHostID();

// The second host identifier; "0" on this platform.
KString getHostID2();

// Whether the operating system can run the agent; logs a refusal itself.
bool checkPlatformCapabilities();

// The operating-system word of the start-up log line.
const char* getOperatingSystemName();

// The process's working set and page-file usage in KiB, for the telemetry's
// process-memory columns; false where the system keeps no such counters
// (Linux) or they cannot be read.
bool getProcessMemoryKiB(int64_t* op_workingSetKiB, int64_t* op_pageFileKiB);

// Creates the named system mutex (kept for the life of the process) and
// returns the system's error code of the creation: 0 when it is new, 183
// when another process made it first. Systems without named mutexes create
// nothing and return 0.
int createNamedMutex(const KString& name);

// The short (8.3) form of an existing path; false where the path has none
// or the system has no such form.
bool getShortPath(const KString& path, KString* op_shortPath);

// Whether the machine is 64-bit as the front end asks it of Windows hosts:
// always for a 64-bit build, for a 32-bit one when it runs on a 64-bit
// system. False on other systems, as it always was.
bool is64BitMachine();

// The front end's request to start a program with a command line, a working
// directory (null: the caller's) and an environment block, answered with
// whether the process was started: a Windows service, false elsewhere. The
// front end declares it as a static native returning boolean in the class
// com.corvane.dotnet.NetNatives; declared once here, so that every
// platform's form of the export keeps that result type.
extern "C" JNIEXPORT jboolean JNICALL Java_com_corvane_dotnet_NetNatives_profile(JNIEnv* env, jclass,
                                                                                 jstring commandLine,
                                                                                 jstring currentDirectory,
                                                                                 jstring environment);

// The function a loaded library exports under name, found through the
// address of another function of the same library (so that the library is
// the one this process really uses, whatever its file is called); null when
// the address lies in no library or the library has no such export. Looks
// the symbol up each time: callers keep the answer.
void* findFunctionBeside(const void* knownFunction, const char* name);

// The process id, taken from the system once and cached (reset in a forked
// child, which is another process).
int cvp_getpid();

#endif
