#include "agent/ClassLoadHook.h"

#include <cstring>

#include "agent/Options.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KImmortal.h"
#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"
#include "foundation/PlatformServices.h"

namespace {

KImmortal<KVector<unsigned char>> ourCallbackClassBytesCell(10);
bool ourCallbackSaved = false;

const char kCallbackClass[] = "com/corvane/runtime/Callback";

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

void logInstrumentationTime(const char* name, int64_t startNs, bool changed) {
  if (startNs < 0) {
    return;
  }
  Logger::message(KString("[") + getJVMTIPhase() + "] instrumentation of class " + name + " has taken " +
                  (getTimeNs() - startNs) / 1000000 + " ms" + (changed ? " changed=true" : " changed=false"));
}

}  // namespace

KVector<unsigned char>& ourCallbackClassBytes = ourCallbackClassBytesCell.myValue;

int getJVMTIPhase() {
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  (void)ourJVMTI->GetPhase(&phase);  // only for log lines
  return static_cast<int>(phase);
}

void transformClass(const char* name, jint length, const unsigned char* bytes, jint* op_newLength,
                    unsigned char** op_newBytes) {
  *op_newLength = 0;
  *op_newBytes = nullptr;
  if (ourVMDeathCalled || length <= 0 || bytes == nullptr) {
    return;
  }
  if (name == nullptr) {
    name = "NULL";
  }
  if (length < 4 || !isMagic(bytes)) {
    Logger::message(KString("[") + getJVMTIPhase() + "] skipping non-CAFEBABE class " + name);
    return;
  }
  // GAP(probe registry): "and no probe is registered" joins this test with
  // the probe registry.
  if (ourOptions.myDisableAlloc && ourOptions.myDisableTracing && ourOptions.myDisableNatives &&
      ourOptions.myDisableJ2EE) {
    return;
  }
  const bool isCallback = std::strcmp(name, kCallbackClass) == 0;
  if (!isCallback && isAgentClass(name)) {
    return;
  }

  // -1: not timed. The agent clock is shared by all threads; without
  // "insttimes" no class pays for reading it.
  const int64_t startNs = DebugSwitches::isDebug("insttimes") ? getTimeNs() : -1;
  if (isCallback) {
    // Saved once: a later redefinition passes through here again and must
    // neither replace the saved bytes nor be changed itself.
    if (!ourCallbackSaved) {
      ourCallbackSaved = true;
      for (jint i = 0; i < length; ++i) {
        ourCallbackClassBytes.add(bytes[i]);
      }
    }
    logInstrumentationTime(name, startNs, false);
    return;
  }

  // GAP(class-file model, instrumentation): parsing the class, wrapping its
  // native methods, applying probes and the tracing, allocation and J2EE
  // passes come with those subsystems. Until then the hook hands back no new
  // bytes: the VM keeps every class as it is.
  logInstrumentationTime(name, startNs, false);
}

void JNICALL class_file_load_hook_handler(jvmtiEnv* /*jvmti*/, JNIEnv* /*jni*/, jclass /*classBeingRedefined*/,
                                          jobject /*loader*/, const char* name, jobject /*protectionDomain*/,
                                          jint classDataLength, const unsigned char* classData,
                                          jint* newClassDataLength, unsigned char** newClassData) {
  LockHolder holder(&ourLock, LOCK_PLACE);
  transformClass(name, classDataLength, classData, newClassDataLength, newClassData);
}
