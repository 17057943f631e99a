// Agent_OnLoad: decides whether the agent can run in this VM, and leaves
// behind everything the rest of the agent relies on. Every refusal logs one
// line that begins "Cannot start: " (log file and standard error) and exits
// with status 1. Runs on the thread that creates the VM, before any Java
// thread and before any event, so it takes no lock.

#include "agent/Agent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/ClassArchive.h"
#include "agent/ClassLoadHook.h"
#include "agent/ExitSequence.h"
#include "agent/ModuleReads.h"
#include "agent/NoSnapshotNotices.h"
#include "agent/Options.h"
#include "agent/ThreadEvents.h"
#include "agent/VMEvents.h"
#include "agent/VMVendor.h"
#include "agent/VirtualThreadEvents.h"
#include "database/DB.h"
#include "engines/CPUSampler.h"
#include "engines/CPUTracer.h"
#include "engines/CollectionCount.h"
#include "engines/Monitors.h"
#include "engines/TelemetrySamples.h"
#include "engines/ObjectEnumerator.h"
#include "engines/OwnStackReader.h"
#include "engines/ThreadInfo.h"
#include "foundation/DebugSwitches.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "probes/ProbeCreationResult.h"
#include "probes/Probes.h"

JavaVM* ourVM = nullptr;

namespace {

const jint kMinimumJVMTIVersion = 0x30010155;  // JVMTI 1.1.85, Java 6
const jint kJVMTIVersion6u4 = 0x3001016a;
const jint kJVMTIVersion11 = 0x30010000;       // JVMTI_VERSION_1_1

[[noreturn]] void refuse(const KString& text) {
  Logger::message(text, stderr);
  doExit();
}

// The capabilities of the main environment, decided by the options alone.
jvmtiCapabilities agentCapabilities(const Options& options) {
  jvmtiCapabilities capabilities;
  std::memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_tag_objects = 1;
  capabilities.can_redefine_classes = 1;
  capabilities.can_get_monitor_info = 1;
  // Held at all, this one costs without any event on: HotSpot then sends
  // every compiled frame an exception unwinds back to the interpreter. Only
  // exception telemetry, tracing (the throws end its traced calls) and J2EE
  // timing (the catches close its calls) read the events; when the options
  // rule out all three, nothing could, and the VM only offers it at load.
  capabilities.can_generate_exception_events =
      !(options.myDisableExceptionTelemetry && options.myDisableTracing && options.myDisableJ2EE);
  capabilities.can_generate_all_class_hook_events = 1;
  capabilities.can_generate_monitor_events = 1;
  capabilities.can_generate_vm_object_alloc_events = 1;
  capabilities.can_set_native_method_prefix = 1;
  capabilities.can_retransform_classes = 1;
  // A debugger attached to JRockit cannot share local-variable access; and
  // suspending threads for snapshots would fight any debugger.
  capabilities.can_access_local_variables = !(ourIsJRockit && options.myWithDebugger);
  capabilities.can_suspend = !options.myWithDebugger;
  return capabilities;
}

// The capabilities the agent may ask for, by name, and whether HotSpot gives
// the capability to one environment at a time (of these, only can_suspend: a
// second copy of this library asking for it is refused while the first holds
// it).
struct CapabilityName {
  const char* name;
  bool (*isSet)(const jvmtiCapabilities&);
  bool oneAgentAtATime;
};

#define CVP_CAPABILITY(field, solo) {#field, [](const jvmtiCapabilities& c) { return c.field != 0; }, solo}
const CapabilityName kCapabilityNames[] = {
    CVP_CAPABILITY(can_tag_objects, false),
    CVP_CAPABILITY(can_redefine_classes, false),
    CVP_CAPABILITY(can_get_monitor_info, false),
    CVP_CAPABILITY(can_generate_exception_events, false),
    CVP_CAPABILITY(can_generate_all_class_hook_events, false),
    CVP_CAPABILITY(can_generate_monitor_events, false),
    CVP_CAPABILITY(can_generate_vm_object_alloc_events, false),
    CVP_CAPABILITY(can_set_native_method_prefix, false),
    CVP_CAPABILITY(can_retransform_classes, false),
    CVP_CAPABILITY(can_access_local_variables, false),
    CVP_CAPABILITY(can_suspend, true),
};
#undef CVP_CAPABILITY

// AddCapabilities answered "not available". An agent loaded before this one
// (another copy of this library among them) may hold a capability that the
// VM gives one environment at a time: then that capability is named, and the
// agent holding it blamed, as the older text would blame the garbage
// collector, which is not the cause. Otherwise the older text stands.
[[noreturn]] void refuseMissingCapabilities(const jvmtiCapabilities& asked) {
  jvmtiCapabilities potential;
  std::memset(&potential, 0, sizeof potential);
  const bool known = ourJVMTI->GetPotentialCapabilities(&potential) == JVMTI_ERROR_NONE;
  KString held;
  int heldCount = 0;
  for (const CapabilityName& capability : kCapabilityNames) {
    if (known && capability.oneAgentAtATime && capability.isSet(asked) && !capability.isSet(potential)) {
      held = held + (held.empty() ? "" : ", ") + capability.name;
      heldCount++;
    }
  }
  if (heldCount > 0) {
    refuse(KString("Cannot start: the JVM does not give this agent the ") +
           (heldCount == 1 ? "capability " : "capabilities ") + held +
           ": another agent (or another copy of this one) loaded before it holds " + (heldCount == 1 ? "it" : "them") +
           ", and the JVM gives " + (heldCount == 1 ? "it" : "each") + " to one agent at a time");
  }
  refuse("Cannot start: the JVM does not provide required profiling capabilities.\n\n"
         "Most likely, you have configured JVM to use a garbage collector that does not support heap profiling.\n"
         "Please examine specified JVM options. Using default garbage collector will solve the problem.\n");
}

void installEventCallbacks() {
  AgentEventCallbacks allCallbacks;
  std::memset(&allCallbacks, 0, sizeof allCallbacks);
  jvmtiEventCallbacks& callbacks = allCallbacks.common;
  callbacks.VMInit = vm_init_handler;
  callbacks.VMDeath = vm_death_handler;
  callbacks.VMStart = vm_start_handler;
  callbacks.ThreadStart = thread_start_handler;
  callbacks.ThreadEnd = thread_end_handler;
  callbacks.ClassFileLoadHook = class_file_load_hook_handler;
  callbacks.ClassLoad = class_load_handler;
  callbacks.ClassPrepare = class_prepare_handler;
  callbacks.Exception = exception_handler;
  callbacks.ExceptionCatch = exception_catch_handler;
  // These five stay disabled until the Core control natives switch their
  // modes on.
  callbacks.MonitorWait = monitorWait;
  callbacks.MonitorWaited = monitorWaited;
  callbacks.MonitorContendedEnter = monitorContendedEnter;
  callbacks.MonitorContendedEntered = monitorContendedEntered;
  callbacks.VMObjectAlloc = vm_object_alloc_handler;
  check_JVMTI_error(ourJVMTI->SetEventCallbacks(&callbacks, fillVirtualThreadCallbacks(&allCallbacks)));

  const jvmtiEvent events[] = {
      JVMTI_EVENT_VM_INIT,       JVMTI_EVENT_VM_START,        JVMTI_EVENT_VM_DEATH, JVMTI_EVENT_CLASS_FILE_LOAD_HOOK,
      JVMTI_EVENT_CLASS_LOAD,    JVMTI_EVENT_CLASS_PREPARE,   JVMTI_EVENT_THREAD_END,
      JVMTI_EVENT_THREAD_START,
  };
  for (jvmtiEvent event : events) {
    check_JVMTI_error(ourJVMTI->SetEventNotificationMode(JVMTI_ENABLE, event, nullptr));
  }
  // The exception events follow the modes that read them (the options have
  // been applied to ourStatus by now).
  updateExceptionEvents();
}

// Class unloads need no tag space: ClassLoadingProbe watches the prepared
// classes through weak references.
void createTagSpaces() {
  ourJVMTI3 = createTaggingJVMTIEnv();
  ourJVMTI4 = createTaggingJVMTIEnv();
  ourJVMTI5 = createTaggingJVMTIEnv();
  ourJVMTI6 = createTaggingJVMTIEnv();
  ourJVMTI7 = createTaggingJVMTIEnv();
  ourHeapJVMTI = createTaggingJVMTIEnv();
}

// The collectors' GarbageCollectionFinish event, by which the sweeps for
// freed objects and the table writes' look for unloaded classes learn that
// a collection has ended (CollectionCount.h), in an environment of its
// own: the main one keeps the capabilities the options decide, and a VM
// that does not offer this one starts all the same, its sweeps then paced
// by time alone (logged).
void reportCollections() {
  jvmtiEnv* env = nullptr;
  jvmtiCapabilities capabilities;
  std::memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_generate_garbage_collection_events = 1;
  jvmtiEventCallbacks callbacks;
  std::memset(&callbacks, 0, sizeof callbacks);
  callbacks.GarbageCollectionFinish = gc_finish_handler;
  const bool reported =
      ourVM->GetEnv(reinterpret_cast<void**>(&env), kJVMTIVersion11) == JNI_OK && env != nullptr &&
      env->AddCapabilities(&capabilities) == JVMTI_ERROR_NONE &&
      env->SetEventCallbacks(&callbacks, sizeof callbacks) == JVMTI_ERROR_NONE &&
      env->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_GARBAGE_COLLECTION_FINISH, nullptr) == JVMTI_ERROR_NONE;
  CollectionCount::setReported(reported);
  if (!reported) {
    Logger::message("the VM does not report the end of its collections: the sweeps for freed objects and unloaded "
                    "classes look at every turn, paced by time alone");
  }
}

// Lookups of probe classes by name walk the list front to back, so what is
// appended here first (our own archive) wins over a same-named class in a
// user's path.
void addClassPaths(const KString& archivePath) {
  check_JVMTI_error(ourJVMTI->AddToBootstrapClassLoaderSearch(archivePath.c_str()));
  Probes::ourProbeClassPathElements.add(archivePath);
  for (int i = 0; i < ourOptions.myProbeBootClassPath.size(); ++i) {
    const KString& element = ourOptions.myProbeBootClassPath.get(i);
    if (Probes::acceptsClassPathElement(element)) {
      check_JVMTI_error(ourJVMTI->AddToBootstrapClassLoaderSearch(element.c_str()));
      Probes::ourProbeClassPathElements.add(element);
    }
  }
  // A FIFO in the system class loader's search would hold up every lookup
  // of a class or resource that the elements before it lack.
  for (int i = 0; i < ourOptions.myProbeClassPath.size(); ++i) {
    const KString& element = ourOptions.myProbeClassPath.get(i);
    if (Probes::acceptsClassPathElement(element)) {
      check_JVMTI_error(ourJVMTI->AddToSystemClassLoaderSearch(element.c_str()));
      Probes::ourProbeClassPathElements.add(element);
    }
  }
}

void logVMLine(jint version, const KString& vmVersion, const KString& vendor, const KString& info) {
  KString line = KString("JVMTI ") + KString::hex(version, 8) + "; " + vmVersion + "; " + vendor + "; " + info + "; " +
                 getOperatingSystemName() + "; " + (sizeof(void*) == 8 ? "64-bit JVM" : "32-bit JVM") +
                 "; JR=" + (ourIsJRockit ? 1 : 0) + "; M=" + (ourIsMac ? 1 : 0) + "; I=" + (ourIsIBM ? 1 : 0) +
                 "; oI=" + (ourIsOldIBM ? 1 : 0) + "; u4=" + (ourIs6u4OrNewer ? 1 : 0) + "; FOS=" + 0;
  Logger::message(line);
}

bool optionsSayQuiet() { return ourOptions.myQuiet; }

const char* optionsTemporaryDirectory() { return ourOptions.myTmpDir; }

// The end of a request of the start-up registration: its problems logged
// (one entry), its probes registered when it is OK. Nothing of it ever stops
// the start-up.
void completeProbeRequest(ProbeCreationResult* result) {
  if (result->isOK()) {
    Probes::addProbes(result);
  }
  Logger::message(result->getAllMessages());
  if (result->isOK()) {
    result->logRegisteredProbeClasses();
  }
  // Nothing to free here: a refused request's descriptors die with result.
}

void registerProbeRequest(const KVectorSafe<KString>& names) {
  if (names.size() == 0) {
    return;
  }
  ProbeCreationResult result(ourOptions.myProbeWarningsAsErrors);
  Probes::createProbeDescriptors(&names, PROBE_ACTIVE, &result);
  completeProbeRequest(&result);
}

bool isBuiltInProbeName(const KString& name) {
  for (int i = 0; Probes::ourBuiltInProbes[i] != nullptr; ++i) {
    if (name == Probes::ourBuiltInProbes[i]) {
      return true;
    }
  }
  return name == Options::kOSGiSupportProbe;
}

// The built-in probe classes are not part of this agent's archive: which of
// the names asked for (by default all of them) it lacks is information, said
// in one line, not an error of each; the others go as one request.
void registerBuiltInProbes(const KVectorSafe<KString>& names) {
  if (names.size() == 0) {
    return;
  }
  ProbeCreationResult result(ourOptions.myProbeWarningsAsErrors);
  Probes::createProbeDescriptors(&names, PROBE_ACTIVE, &result);
  if (result.myClassesNotFound.empty()) {
    completeProbeRequest(&result);
    return;
  }
  static const char kPackage[] = "com.corvane.probes.builtin.";
  KString absent;
  KVectorSafe<KString> present(10);
  for (int i = 0; i < names.size(); ++i) {
    const KString& name = names.get(i);
    if (result.myClassesNotFound.find(name) < 0) {
      present.add(name);
    } else {
      absent += KString(absent.empty() ? "" : ", ") +
                (name.startsWith(kPackage) ? name.substring(sizeof kPackage - 1) : name);
    }
  }
  Logger::message(KString("built-in probes not in this build, so not registered: ") + absent + " (" +
                  KString(kPackage, static_cast<int>(sizeof kPackage) - 2) + ")");
  registerProbeRequest(present);
}

// The built-in names (present by default) and the user's probe= names go
// as two requests, so that neither keeps the other's probes out.
void registerStartupProbes() {
  KVectorSafe<KString> builtIn(10);
  KVectorSafe<KString> named(10);
  for (int i = 0; i < ourOptions.myProbes.size(); ++i) {
    const KString& name = ourOptions.myProbes.get(i);
    (isBuiltInProbeName(name) ? builtIn : named).add(name);
  }
  registerBuiltInProbes(builtIn);
  registerProbeRequest(named);
}

}  // namespace

void doExit() {
  std::exit(1);
}

KString getSystemProperty(const char* name) {
  KJVMTIMemory<char> value;
  // The result code is not examined: a property the VM does not have reads
  // as the empty text.
  (void)ourJVMTI->GetSystemProperty(name, value.receive());
  return KString(value.get() != nullptr ? value.get() : "");
}

void reportJava6Required() {
  Logger::message("Cannot start: Java 6 or newer is required. To profile on Java 5, use Corvane Java Profiler 8.0.x",
                  stderr);
}

bool parseAgentOptions(Options& options, const char* optionString) {
  if (!options.parse(optionString)) {
    return false;
  }
  // The telemetry modes are on from load; the parser only records which ones
  // the user switched off, and they go off here, before anything records.
  jlong switchedOff = 0;
  if (options.myDisableStackTelemetry) {
    switchedOff |= STACK_TELEMETRY;
  }
  if (options.myDisableExceptionTelemetry) {
    switchedOff |= EXCEPTION_TELEMETRY;
  }
  ourStatus &= ~switchedOff;
  return true;
}

void handOptionsDown(const Options& options) {
  static const char kDebugPrefix[] = "debug=";
  KVectorSafe<KString> debugNames(4);
  for (int i = 0; i < options.myDebugOptions.size(); ++i) {
    const KString& item = options.myDebugOptions.get(i);
    if (item.startsWith(kDebugPrefix)) {
      debugNames.add(KString(item.c_str() + sizeof kDebugPrefix - 1));
    }
  }
  DebugSwitches::set(debugNames);
  CPUSampler::setSamplingPeriodMs(options.mySamplingPeriodMs);
  CPUTracer::setHandleBadTimes(options.myHandleBadTimes);
  setProcessMemoryCounters(options.myProcessMemoryTelemetry ? getProcessMemoryKiB : nullptr);
  OwnStackReader::initialize();
  ModuleReads::setNeeded(!(options.myDisableAlloc && options.myDisableTracing && options.myDisableJ2EE));
}

jvmtiEnv* createTaggingJVMTIEnv() {
  jvmtiEnv* env = nullptr;
  if (ourVM->GetEnv(reinterpret_cast<void**>(&env), kJVMTIVersion11) != JNI_OK || env == nullptr) {
    refuse("Cannot start: Unable to create JVMTI environment");
  }
  jvmtiCapabilities capabilities;
  std::memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_tag_objects = 1;
  if (env->AddCapabilities(&capabilities) != JVMTI_ERROR_NONE) {
    refuse("Cannot start: Unable to create JVMTI environment with can_tag_objects capability");
  }
  return env;
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* /*reserved*/) {
  ourVM = vm;
  if (ourJVMTI != nullptr) {
    // The library named twice on the command line: the VM loads it once and
    // calls here again, and one agent cannot take a second set of options.
    Logger::message(Logger::asOneLine(KString("this library was named again by another -agentpath; the agent runs "
                                              "once, with its first options: ignored the options \"") +
                                      (options != nullptr ? options : "") + "\""));
    return 0;
  }

  jint rc = vm->GetEnv(reinterpret_cast<void**>(&ourJVMTI), kJVMTIVersion11);
  if (rc != JNI_OK || ourJVMTI == nullptr) {
    refuse(KString("Cannot start: unable to create JVMTI environment, error=") + rc);
  }

  jint version = 0;
  check_JVMTI_error(ourJVMTI->GetVersionNumber(&version));
  if (version < kMinimumJVMTIVersion) {
    reportJava6Required();
    doExit();
  }
  ourIs6u4OrNewer = version >= kJVMTIVersion6u4;

  const KString vendor = getSystemProperty("java.vm.vendor");
  const KString vmVersion = getSystemProperty("java.vm.version");
  const KString vmInfo = getSystemProperty("java.vm.info");
  const KString vmName = getSystemProperty("java.vm.name");
  const VMVendorFlags vendorFlags = classifyVMVendor(vendor.c_str(), vmName.c_str());
  ourIsIBM = vendorFlags.myIsIBM;
  ourIsJRockit = vendorFlags.myIsJRockit;
  ourIsMac = vendorFlags.myIsMac;

  Logger::setQuietQuery(optionsSayQuiet);
  Logger::setTemporaryDirectoryQuery(optionsTemporaryDirectory);
  // Before the parse: the check of dir= judges the room for a name of the
  // session.
  startupOptions().setLauncherCommand(getSystemProperty("sun.java.command"), getSystemProperty("java.class.path"));
  if (!parseAgentOptions(startupOptions(), options)) {
    doExit();  // the parser has printed what was wrong, or the usage text
  }
  handOptionsDown(ourOptions);

  if (ourIsJRockit && isJava5JRockit(vmVersion.c_str())) {
    reportJava6Required();
    doExit();
  }
  if (ourIsIBM) {
    const KString sessionName = ourOptions.getSessionName();
    if (isUnsupportedIBMBuild(vmInfo.c_str(), sessionName.c_str())) {
      refuse(KString("Cannot start: unsupported version of IBM Java (") + vmInfo + "). " +
             "Use IBM Java 6 SR3 or newer, or Sun Java");
    }
    ourIsOldIBM = ourOptions.myOldIBM;
  }

  ourObjectEnumerator = new ObjectEnumerator();
  DB::createAndInitializeDB(ourOptions.myTelemetryRecordLimit, ourOptions.myProbeTableLengthLimit,
                            ourOptions.getSessionName(), createPseudoThreads);

  jvmtiCapabilities capabilities = agentCapabilities(ourOptions);
  jvmtiError error = ourJVMTI->AddCapabilities(&capabilities);
  if (error == JVMTI_ERROR_NOT_AVAILABLE) {
    refuseMissingCapabilities(capabilities);
  }
  check_JVMTI_error(error);
  addVirtualThreadCapability(ourJVMTI);

  createTagSpaces();

  if (!checkPlatformCapabilities()) {
    doExit();
  }

  installEventCallbacks();
  reportCollections();
  enableVirtualThreadEvents(ourJVMTI);
  check_JVMTI_error(ourJVMTI->SetNativeMethodPrefix(ourNativeMethodPrefix));

  const KString archivePath = extractCallbackJar();
  if (archivePath.empty()) {
    doExit();  // extractCallbackJar has said why
  }
  addClassPaths(archivePath);

  logVMLine(version, vmVersion, vendor, vmInfo);
  check_JVMTI_error(ourJVMTI->CreateRawMonitor("cvp_jvmti_sampler_lock", &ourJVMTISamplerLock));
  check_JVMTI_error(ourJVMTI->CreateRawMonitor("cvp_jvmti_oome_detector_lock", &ourJVMTIOOMEDetectorLock));
  registerStartupProbes();
  sayWhenTheOptionsAskForNoSnapshot(ourOptions);
  watchForAnExitWithoutVMDeath();
  // From here on other threads may call in: what ourLock guards checks that
  // it is held (debug and sanitizer builds).
  ourLockChecksArmed = true;
  return 0;
}

extern "C" JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* /*vm*/, char* /*options*/, void* /*reserved*/) {
  if (ourJVMTI != nullptr) {
    return 0;
  }
  refuse("Cannot start: Java 6 or newer is required. To profile on Java 1.4, use Corvane Java Profiler 7.5.x");
  return 1;
}

extern "C" JNIEXPORT void JNICALL Agent_OnUnload(JavaVM* /*vm*/) {
}
