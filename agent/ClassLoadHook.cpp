#include "agent/ClassLoadHook.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "agent/Options.h"
#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/LegalNames.h"
#include "engines/AgentEventWork.h"
#include "engines/MethodIDProvider.h"
#include "foundation/DebugSwitches.h"
#include "foundation/FileUtils.h"
#include "foundation/Globals.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"
#include "foundation/TextUtils.h"
#include "instrumentation/ClassInstrumenter.h"
#include "instrumentation/NativeMethodWrapper.h"
#include "instrumentation/ProbeInstrumenter.h"
#include "probes/DefinitionsInFlight.h"
#include "probes/Probes.h"

namespace {

constexpr int kOutputCapacity = 4096;
const MethodIDProvider ourMethodIDProvider;

KImmortal<KVector<unsigned char>> ourCallbackClassBytesCell(10);
bool ourCallbackSaved = false;

// The classes that loaded before the Callback class could be saved, and so
// stayed as they were: "B" + name for the boot loader's, "L" + name for the
// others'. Guarded by ourLock. A retransformation hands the hook such a class
// again; it must stay as it is then too. Most of them never passed through
// the hook (the VM posts no hook events before VMStart to this agent), and
// the VM lists its loaded classes only from VMInit on: so the hook notes
// the classes it did handle until then, and at VMInit every other loaded
// class is an early one.
KImmortal<std::unordered_set<std::string>> ourEarlyClassesCell;
std::unordered_set<std::string>& ourEarlyClasses = ourEarlyClassesCell.myValue;
KImmortal<std::unordered_set<std::string>> ourHandledBeforeVMInitCell;
std::unordered_set<std::string>& ourHandledBeforeVMInit = ourHandledBeforeVMInitCell.myValue;
bool ourEarlyClassesKnown = false;
// Once set (the named modules read the agent's module by then): an early
// class the VM hands the hook again gets the allocation callbacks.
bool ourEarlyClassAllocations = false;
int ourEarlyClassesChanged = 0;  // early classes handed back with callbacks
// Whether this thread holds a CountEarlyClassChanges.
thread_local bool tCountsEarlyClassChanges = false;

const char kCallbackClass[] = "com/corvane/runtime/Callback";

std::string earlyClassKey(const char* name, bool bootLoader) {
  return std::string(bootLoader ? "B" : "L") + name;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The agent's own classes stay as they are, except the calibration classes,
// which must cost what instrumented application code costs.
bool isAgentClass(const char* name) {
  if (startsWith(name, "com/corvane/runtime/")) {
    return !startsWith(name, "com/corvane/runtime/Calibration");
  }
  return startsWith(name, "com/corvane/probes/") || startsWith(name, "com/corvane/Constants");
}

bool isMagic(const unsigned char* bytes) {
  const uint32_t magic = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
                         (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
  return magic == 0xCAFEBABEu;
}

enum class Outcome { kUnchanged, kChanged };

// The probes whose class-name patterns match the class, in registration
// order. A probe class never receives its own probe.
bool applyProbes(const char* name, ClassFile* classFile) {
  KVector<ProbeDescriptor*>& descriptors = Probes::ourProbeDescriptors;
  if (descriptors.size() == 0) {
    return false;
  }
  KString dottedName(name);
  dottedName.replace('/', '.');
  KVector<int> matchingPatterns(10);
  bool changed = false;
  for (int i = 0; i < descriptors.size(); ++i) {
    const ProbeDescriptor* descriptor = descriptors.get(i);
    KASSERT_TEXT(descriptor != nullptr, "probeDescriptor");
    if (descriptor->myClassName == name) {
      continue;
    }
    matchingPatterns.clear();
    for (int k = 0; k < descriptor->myPatternClasses.size(); ++k) {
      if (wildcardMatch(descriptor->myPatternClasses.get(k).c_str(), dottedName.c_str())) {
        matchingPatterns.add(k);
      }
    }
    if (matchingPatterns.size() > 0) {
      changed |= instrumentClassByProbeDescriptor(descriptor, &matchingPatterns, classFile);
    }
  }
  return changed;
}

// Whether the natives of the class are to be wrapped. A class the VM has
// already loaded (a retransformation or redefinition) must come out with
// the methods it has: the VM refuses added or removed methods, so its
// natives are wrapped again exactly when its loaded form carries wrappers.
bool shouldWrapNatives(const ClassOrigin& origin) {
  if (ourOptions.myDisableNatives) {
    return false;
  }
  switch (origin.myLoadedNatives) {
    case LoadedNatives::kWrapped:
      return true;
    case LoadedNatives::kNotWrapped:
      return false;
    case LoadedNatives::kNotLoaded:
    case LoadedNatives::kUnknown:
      break;
  }
  return true;  // what the first load did (early classes never get here)
}

// Parses the class and applies every pass the options leave on (an early
// class: the allocation pass alone); with kChanged the written class is in
// output. A class that cannot be parsed or written is logged and stays as it
// was.
Outcome instrumentClass(const char* name, const unsigned char* bytes, jint length, const ClassOrigin& origin,
                        bool earlyClass, KVector<unsigned char>& output) {
  DataInput input(bytes, length);
  KString parseError;
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(input, &parseError));
  if (classFile == nullptr) {
    Logger::message(KString("[") + getJVMTIPhase() + "] class " + Logger::asOneLine(name) +
                    " left as it is: it cannot be read (" + parseError + ")");
    return Outcome::kUnchanged;
  }
  // Since Java 8 an interface's static, default and private methods have
  // code like a class's and get the same callbacks (a call of Callback's
  // static methods is a Methodref to a class, valid in any interface). An
  // interface declares no natives, and probes stay with classes.
  const bool isInterface = (classFile->getAccessFlags() & ClassFile::ACC_INTERFACE) != 0;
  const int poolSize = classFile->getConstantPool().size();
  bool changed = false;
  if (earlyClass) {
    // Its loaded form has no wrappers and no probes, and it is not traced
    // (EarlyClassAllocations.h): only the allocation callbacks come in.
    changed = instrumentForTracingAllocationJ2EE(&ourMethodIDProvider, classFile.get(), true, false, false);
  } else if (!isInterface) {
    if (shouldWrapNatives(origin)) {
      changed |= wrapNativeMethods(classFile.get());
    }
    changed |= applyProbes(name, classFile.get());
  }
  if (!earlyClass && !(ourOptions.myDisableAlloc && ourOptions.myDisableTracing && ourOptions.myDisableJ2EE)) {
    changed |= instrumentForTracingAllocationJ2EE(&ourMethodIDProvider, classFile.get(), !ourOptions.myDisableAlloc,
                                                  !ourOptions.myDisableTracing, !ourOptions.myDisableJ2EE);
  }
  if (!changed) {
    return Outcome::kUnchanged;
  }
  // The passes copy texts in from elsewhere (a probe's names and
  // descriptors, the class's own names under the native prefix): one the VM
  // refuses would make the class fail to load, which it did not before.
  const int illegal = LegalNames::firstIllegalEntry(classFile->getConstantPool(), poolSize);
  if (illegal != 0) {
    Logger::message(KString("[") + getJVMTIPhase() + "] class " + Logger::asOneLine(name) +
                    " left as it is: the instrumented class would hold constant #" + illegal +
                    ", which the VM refuses");
    return Outcome::kUnchanged;
  }
  DataOutput out(output);
  if (!classFile->writeClass(out)) {
    Logger::message(KString("[") + getJVMTIPhase() + "] class " + Logger::asOneLine(name) +
                    " left as it is: the instrumented class cannot be written");
    output.clear();
    return Outcome::kUnchanged;
  }
  return Outcome::kChanged;
}

// A copy the VM takes over (it frees the hook's new class data).
unsigned char* vectorToByteArray(const KVector<unsigned char>& bytes) {
  unsigned char* copy = static_cast<unsigned char*>(allocate(bytes.size()));
  std::memcpy(copy, bytes.data(), static_cast<size_t>(bytes.size()));
  return copy;
}

// Debug switch "dumpclasses": every class handed back, numbered in order,
// into a directory of this process next to its log file.
void dumpClass(const char* name, const KVector<unsigned char>& bytes) {
  static int dumpCounter = 0;  // guarded by ourLock
  KString directory = Logger::logFileName();
  const int dot = directory.lastIndexOf('.');
  directory = KString(directory.substring(0, dot > 0 ? dot : directory.length())) + "-classes";
  if (dumpCounter == 0 && !makeDirectory(directory)) {
    Logger::message(KString("classes are not dumped: cannot create ") + directory);
  }
  ++dumpCounter;
  KString fileName = KString(name) + "_" + dumpCounter + ".class";
  fileName.replace('/', '_');
  const KString path = directory + "/" + fileName;
  // Made anew, never opened where something stands: a FIFO there would
  // hold the class load for ever, a device or a link would take the bytes.
  // A regular file is one of an earlier process of this pid.
  removeFile(path);
  const int fd = createNewFile(path);
  if (fd < 0) {
    Logger::message(KString("class not dumped: ") + path + " cannot be made");
    return;
  }
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    (void)closeFile(fd);  // nothing was written
    return;
  }
  const size_t written = std::fwrite(bytes.data(), 1, static_cast<size_t>(bytes.size()), file);
  if (std::fclose(file) != 0 || written != static_cast<size_t>(bytes.size())) {
    Logger::message(KString("class dump not complete: ") + path);
  }
}

void logInstrumentationTime(const char* name, int64_t startNs, bool changed) {
  if (startNs < 0) {
    return;
  }
  Logger::message(KString("[") + getJVMTIPhase() + "] instrumentation of class " + Logger::asOneLine(name) +
                  " has taken " + (getTimeNs() - startNs) / 1000000 + " ms" +
                  (changed ? " changed=true" : " changed=false"));
}

}  // namespace

KVector<unsigned char>& ourCallbackClassBytes = ourCallbackClassBytesCell.myValue;

int getJVMTIPhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (ourJVMTI != nullptr) {
    (void)ourJVMTI->GetPhase(&phase);  // only for log lines
  }
  return static_cast<int>(phase);
}

void transformClass(const char* name, jint length, const unsigned char* bytes, jint* op_newLength,
                    unsigned char** op_newBytes, const ClassOrigin& origin) {
  *op_newLength = 0;
  *op_newBytes = nullptr;
  if (ourVMDeathCalled || length <= 0 || bytes == nullptr) {
    return;
  }
  if (name == nullptr) {
    name = "NULL";
  }
  if (length < 4 || !isMagic(bytes)) {
    Logger::message(KString("[") + getJVMTIPhase() + "] skipping non-CAFEBABE class " + Logger::asOneLine(name));
    return;
  }
  const bool isCallback = std::strcmp(name, kCallbackClass) == 0;
  if (isCallback) {
    // Saved at its first load whatever the options say, so that switching
    // recording always has the bytes to start from. A later redefinition
    // passes through here again and must neither replace the saved bytes nor
    // be changed itself.
    if (!ourCallbackSaved) {
      ourCallbackSaved = true;
      for (jint i = 0; i < length; ++i) {
        ourCallbackClassBytes.add(bytes[i]);
      }
    }
    logInstrumentationTime(name, DebugSwitches::isDebug("insttimes") ? getTimeNs() : -1, false);
    return;
  }
  if (!ourEarlyClassesKnown && ourCallbackSaved) {
    ourHandledBeforeVMInit.insert(earlyClassKey(name, origin.myBootLoader));
  }
  if (ourOptions.myDisableAlloc && ourOptions.myDisableTracing && ourOptions.myDisableNatives &&
      ourOptions.myDisableJ2EE && Probes::ourProbeDescriptors.size() == 0) {
    return;
  }
  if (isAgentClass(name)) {
    return;
  }

  if (!ourCallbackSaved) {
    // Loaded before the agent's classes can be: the boot class path's
    // appended archive is not searched while the VM initialises its module
    // system, and code of such a class that ran then (static initialisers
    // of java.base) would fail to resolve Callback for good. These classes
    // stay as they are; everything loaded from VMStart on is instrumented.
    if (origin.myLoadedNatives == LoadedNatives::kNotLoaded) {
      ourEarlyClasses.insert(earlyClassKey(name, origin.myBootLoader));
    }
    return;
  }
  const bool earlyClass = origin.myLoadedNatives != LoadedNatives::kNotLoaded &&
                          origin.myLoadedNatives != LoadedNatives::kWrapped &&
                          ourEarlyClasses.count(earlyClassKey(name, origin.myBootLoader)) != 0;
  if (earlyClass && (!ourEarlyClassAllocations || ourOptions.myDisableAlloc)) {
    return;  // left alone at its first load: the same now
  }
  // -1: not timed. The agent clock is shared by all threads; without
  // "insttimes" no class pays for reading it.
  const int64_t startNs = DebugSwitches::isDebug("insttimes") ? getTimeNs() : -1;

  KVector<unsigned char> output(kOutputCapacity);
  const Outcome outcome = instrumentClass(name, bytes, length, origin, earlyClass, output);
  const bool changed = outcome == Outcome::kChanged;
  logInstrumentationTime(name, startNs, changed);
  if (earlyClass && changed && tCountsEarlyClassChanges) {
    ourEarlyClassesChanged++;
  }
  if (!changed) {
    return;  // the VM keeps its bytes
  }
  *op_newLength = output.size();
  *op_newBytes = vectorToByteArray(output);
  if (DebugSwitches::isDebug("dumpclasses")) {
    dumpClass(name, output);
  }
}

namespace {

bool isEarlyBootClass(const char* name) {
  if (name == nullptr) {
    return false;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  return ourEarlyClasses.count(earlyClassKey(name, true)) != 0;
}

// Asked only of classes the VM has loaded already, and only while natives
// are wrapped at all.
LoadedNatives loadedNatives(jclass klass) {
  jint count = 0;
  KJVMTIMemory<jmethodID> methods;
  if (ourJVMTI->GetClassMethods(klass, &count, methods.receive()) != JVMTI_ERROR_NONE) {
    return LoadedNatives::kUnknown;  // loaded but not yet prepared, say
  }
  for (jint i = 0; i < count; ++i) {
    KJVMTIMemory<char> methodName;
    if (ourJVMTI->GetMethodName(methods.get()[i], methodName.receive(), nullptr, nullptr) != JVMTI_ERROR_NONE) {
      return LoadedNatives::kUnknown;
    }
    if (startsWith(methodName.get(), ourNativeMethodPrefix)) {
      return LoadedNatives::kWrapped;
    }
  }
  return LoadedNatives::kNotWrapped;
}

}  // namespace

void JNICALL class_file_load_hook_handler(jvmtiEnv* /*jvmti*/, JNIEnv* /*jni*/, jclass classBeingRedefined,
                                          jobject loader, const char* name, jobject /*protectionDomain*/,
                                          jint classDataLength, const unsigned char* classData,
                                          jint* newClassDataLength, unsigned char** newClassData) {
  AgentEventWork::Scope agentWork;
  ClassOrigin origin;
  origin.myBootLoader = loader == nullptr;
  if (classBeingRedefined != nullptr) {
    if (ourOptions.myDisableNatives || (origin.myBootLoader && isEarlyBootClass(name))) {
      // The boot loader defines a name once: its early class never passed
      // through the hook, and has no wrappers (listing its methods would
      // cost each of the hundreds of early classes a JVMTI call per method).
      origin.myLoadedNatives = LoadedNatives::kNotWrapped;
    } else {
      origin.myLoadedNatives = loadedNatives(classBeingRedefined);
    }
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (classBeingRedefined == nullptr) {
    // In the same hold of ourLock as the probe list that the class gets.
    DefinitionsInFlight::definitionStarted(name);
  }
  transformClass(name, classDataLength, classData, newClassDataLength, newClassData, origin);
}

void rememberClassesLoadedBeforeTheHook(JNIEnv* jni) {
  // Listed without ourLock (a JVMTI call per class): a class the hook
  // handles meanwhile is noted as handled until the lock is taken below,
  // and one loaded after the list was taken is not in it.
  std::vector<std::string> loaded;
  {
    // The VM hands out one local reference per class; under -Xcheck:jni
    // the frame's planned capacity must cover them before the next JNI call.
    JNILocalFrame frame(jni, 65536);
    jint count = 0;
    KJVMTIMemory<jclass> classes;
    const jvmtiError error = ourJVMTI->GetLoadedClasses(&count, classes.receive());
    if (error != JVMTI_ERROR_NONE) {
      Logger::message(KString("the classes loaded before the class-load hook are not known: JVMTI error ") +
                      static_cast<int>(error));
    }
    loaded.reserve(static_cast<size_t>(count));
    for (jint i = 0; i < count; ++i) {
      KJVMTIMemory<char> signature;
      jobject loader = nullptr;
      if (ourJVMTI->GetClassSignature(classes.get()[i], signature.receive(), nullptr) != JVMTI_ERROR_NONE ||
          ourJVMTI->GetClassLoader(classes.get()[i], &loader) != JVMTI_ERROR_NONE || signature.get() == nullptr ||
          signature.get()[0] != 'L') {
        continue;  // arrays and primitive classes are never transformed
      }
      std::string name(signature.get() + 1);
      name.pop_back();  // the ';'
      loaded.push_back(earlyClassKey(name.c_str(), loader == nullptr));
    }
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (ourEarlyClassesKnown) {
    return;
  }
  ourEarlyClassesKnown = true;
  for (const std::string& key : loaded) {
    if (ourHandledBeforeVMInit.count(key) == 0) {
      ourEarlyClasses.insert(key);
    }
  }
  ourHandledBeforeVMInit.clear();
}

bool isEarlyClass(const char* name, bool bootLoader) {
  return ourEarlyClasses.count(earlyClassKey(name, bootLoader)) != 0;
}

void startEarlyClassAllocations() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  ourEarlyClassAllocations = true;
}

int earlyClassesWithAllocationCallbacks() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  return ourEarlyClassesChanged;
}

CountEarlyClassChanges::CountEarlyClassChanges() { tCountsEarlyClassChanges = true; }

CountEarlyClassChanges::~CountEarlyClassChanges() { tCountsEarlyClassChanges = false; }
