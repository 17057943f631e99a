// Linux forms of the platform services (see PlatformServices.h).

#include <dlfcn.h>
#include <fcntl.h>
#include <jni.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/KAssert.h"
#include "foundation/PlatformServices.h"
#include "foundation/TimeAccumulator.h"

namespace {

const int64_t NS_PER_SECOND = 1000000000LL;

std::atomic<int> ourCachedPid(0);

int64_t toNs(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

int64_t monotonicNs() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
    return -1;
  }
  return toNs(ts);
}

TimeAccumulator ourClock(monotonicNs);

// The kernel's CPU clock id of one thread, by kernel thread id: the per-thread
// flag (4) and the scheduler clock (2, user + system in ns, the same clock as
// CLOCK_THREAD_CPUTIME_ID) below the inverted id. pthread_getcpuclockid needs
// a pthread_t, which a kernel thread id cannot give back.
clockid_t threadCpuClock(int64_t tid) {
  uint32_t inverted = ~static_cast<uint32_t>(tid);
  return static_cast<clockid_t>((inverted << 3) | 6u);
}

// Reads a whole (small, non-seekable) /proc file; returns the byte count or
// -1. Retries interrupted reads.
ssize_t readWholeFile(const char* path, KVector<char>* op_content) {
  int fd;
  do {
    fd = open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return -1;
  }
  char buffer[4096];
  ssize_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      close(fd);
      return -1;
    }
    if (n == 0) {
      break;
    }
    for (ssize_t i = 0; i < n; i++) {
      op_content->add(buffer[i]);
    }
    total += n;
  }
  close(fd);
  return total;
}

bool readHostIdFile(uint32_t* op_id) {
  // The same file and layout that the C library's gethostid reads first:
  // four bytes, a native-order 32-bit value.
  FILE* file = std::fopen("/etc/hostid", "rbe");
  if (file == nullptr) {
    return false;
  }
  int32_t value = 0;
  bool ok = std::fread(&value, sizeof(value), 1, file) == 1;
  std::fclose(file);
  if (ok) {
    *op_id = static_cast<uint32_t>(value);
  }
  return ok;
}

bool readMachineId(const char* path, uint32_t* op_id) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) {
    return false;
  }
  char text[40] = {0};
  bool ok = std::fgets(text, sizeof(text), file) != nullptr;
  std::fclose(file);
  if (!ok) {
    return false;
  }
  uint32_t value = 0;
  for (int i = 0; i < 8; i++) {
    char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) {
      return false;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  *op_id = value;
  return true;
}

uint32_t computeHostId() {
  // gethostid() falls back to resolving the host name through the name
  // service when /etc/hostid is missing, which can stall for the DNS
  // timeout; the machine id (set up once per installation) is stable and
  // local, and the node name is the last resort.
  uint32_t id = 0;
  if (readHostIdFile(&id) || readMachineId("/etc/machine-id", &id) ||
      readMachineId("/var/lib/dbus/machine-id", &id)) {
    return id;
  }
  char name[256] = {0};
  if (gethostname(name, sizeof(name) - 1) != 0) {
    return 0;
  }
  uint32_t h = 0;
  for (const char* p = name; *p != 0; p++) {
    h = 31u * h + static_cast<unsigned char>(*p);
  }
  return h;
}

void resetPidInChild() { ourCachedPid.store(0, std::memory_order_relaxed); }

struct ForkHandlerRegistration {
  ForkHandlerRegistration() { pthread_atfork(nullptr, nullptr, resetPidInChild); }
} ourForkHandlerRegistration;

}  // namespace

int64_t getTimeNs() { return ourClock.now(); }

int64_t getCurrentThreadCPUTimeNs() {
  timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
    return -1;
  }
  return toNs(ts);
}

int64_t getThreadCPUTimeNs(int64_t nativeThreadId) {
  if (nativeThreadId <= 0) {
    return 0;
  }
  timespec ts;
  // EINVAL when no thread of this process has that id (any more).
  if (clock_gettime(threadCpuClock(nativeThreadId), &ts) != 0) {
    return 0;
  }
  return toNs(ts);
}

ThreadClocks readThreadClocks(int64_t nativeThreadId) {
  const int64_t cpuNs = getThreadCPUTimeNs(nativeThreadId);
  return ThreadClocks{cpuNs, cpuNs};
}

int64_t getThreadVoluntarySwitches(int64_t nativeThreadId) {
  if (nativeThreadId <= 0) {
    return -1;
  }
  // The sampler asks this of a few threads a pass: no allocation, one read
  // of the whole file (about 1.5 KB), which the kernel writes at once.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%lld/status", static_cast<long long>(nativeThreadId));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  char text[4096];
  ssize_t length = 0;
  for (;;) {
    length = read(fd, text, sizeof text - 1);
    if (length >= 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  if (length <= 0) {
    return -1;
  }
  text[length] = 0;
  static const char kField[] = "\nvoluntary_ctxt_switches:";
  const char* field = std::strstr(text, kField);
  if (field == nullptr) {
    return -1;
  }
  char* end = nullptr;
  const long long count = std::strtoll(field + sizeof kField - 1, &end, 10);
  return end == field + sizeof kField - 1 ? -1 : static_cast<int64_t>(count);
}

int64_t getCurrentThreadVoluntarySwitches() {
  rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) != 0) {
    return -1;
  }
  return static_cast<int64_t>(usage.ru_nvcsw);
}

bool getProcessMemoryKiB(int64_t*, int64_t*) { return false; }

int64_t getProcessCPUTimeNs() {
  rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return -1;
  }
  int64_t seconds = static_cast<int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec;
  int64_t micros = static_cast<int64_t>(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec;
  return seconds * NS_PER_SECOND + micros * 1000;
}

int64_t getCurrentThreadNativeID() { return static_cast<int64_t>(syscall(SYS_gettid)); }

void getCommandLineParameters(KVectorSafe<KString>* result) {
  KASSERT(result->size() == 0);
  KVector<char> content(4096);
  if (readWholeFile("/proc/self/cmdline", &content) <= 0) {
    return;
  }
  // Arguments are separated (and the last one ended) by a zero byte; a
  // process that rewrote its arguments may leave the last one unterminated.
  content.add('\0');
  const char* chars = content.data();
  int count = content.size() - 1;
  int start = 0;
  for (int i = 0; i < count; i++) {
    if (chars[i] == '\0') {
      result->add(KString(chars + start));
      start = i + 1;
    }
  }
  if (start < count) {
    result->add(KString(chars + start));
  }
}

const KString& getHostID() {
  // Built once, thread-safely, by the first caller.
  static const KString theHostId(static_cast<int64_t>(computeHostId()));
  return theHostId;
}

KString getHostID2() { return KString("0"); }

bool checkPlatformCapabilities() {
  // Every Linux kernel the agent builds for has native POSIX threads; the
  // thread-library test of old Solaris releases has no counterpart here.
  return true;
}

const char* getOperatingSystemName() { return "Linux"; }

int cvp_getpid() {
  int pid = ourCachedPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int>(getpid());
    ourCachedPid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// Named mutexes, short paths and the machine question are Windows notions.
int createNamedMutex(const KString&) { return 0; }

bool getShortPath(const KString&, KString*) { return false; }

bool is64BitMachine() { return false; }

// Starting a program for the front end is a Windows service: "not started"
// on this platform.
extern "C" JNIEXPORT jboolean JNICALL Java_com_corvane_dotnet_NetNatives_profile(JNIEnv*, jclass, jstring, jstring,
                                                                                 jstring) {
  return JNI_FALSE;
}

void* findFunctionBeside(const void* knownFunction, const char* name) {
  Dl_info info;
  if (knownFunction == nullptr || dladdr(knownFunction, &info) == 0 || info.dli_fname == nullptr) {
    return nullptr;
  }
  // RTLD_NOLOAD: the library is in the process already (the address lies in
  // it); this only takes a handle, which is given back at once, as the
  // library stays loaded for the life of the process either way.
  void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) {
    return nullptr;
  }
  void* function = dlsym(library, name);
  dlclose(library);
  return function;
}
