// The J2EE natives of Callback: what the inserted code of JDBC, servlet,
// JSP, dispatch and naming methods calls at their entries and before their
// returns (engines/J2EERecorder.h keeps the rows), the check of the
// receiver's class that guards each of those calls, and the switch of the
// Java-side guard in front of that check.
//
// Locking: the entries and exits hold ourLock while they use the database;
// the only Java code they run, the request's getRequestURI, runs before the
// lock is taken, so no application code ever runs under it. cvpIsJ2EEClass0
// needs no lock of ours: the VM guards its tag table itself, and a race of
// two threads on one class ends with both writing the same answer.
//
// Hot path: every call of every J2EE method of the application while J2EE
// recording runs. With it off, the Callback class's cvpIsJ2EEClass answers
// false from its own field and none of these is called; a call that slips
// through around a switch tests one bit and returns.

#include <jvmti.h>

#include <cstdint>
#include <cstring>

#include "agent/CallbackNatives.h"
#include "classfile/J2EEHelper.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "engines/CPUTracer.h"
#include "engines/J2EERecorder.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"

namespace {

// Tags of class objects in ourJVMTI6.
const jlong kJ2EEClassTag = 1;
const jlong kNotJ2EEClassTag = 2;

bool j2eeRecording() { return (ourStatus & CPU_J2EE_BIT) != 0; }

// The modified UTF-8 characters of a Java string, released when the holder
// goes out of scope.
class UTFChars {
 public:
  UTFChars(JNIEnv* jni, jstring text)
      : myJNI(jni), myText(text), myChars(text != nullptr ? jni->GetStringUTFChars(text, nullptr) : nullptr) {}
  ~UTFChars() {
    if (myChars != nullptr) {
      myJNI->ReleaseStringUTFChars(myText, myChars);
    }
  }
  UTFChars(const UTFChars&) = delete;
  UTFChars& operator=(const UTFChars&) = delete;
  const char* get() const { return myChars; }

 private:
  JNIEnv* myJNI;
  jstring myText;
  const char* myChars;
};

// The texts JDBC calls passed lately, by their characters. A program
// prepares the same few statements again and again; copying each SQL text
// out of the VM as modified UTF-8 (a buffer the VM allocates and frees) and
// finding it in the pool cost more than the rest of the entry or exit. A
// text of up to kKnownTextLength characters is copied into the stack
// instead, as UTF-16, and compared with the one remembered in its slot
// (direct-mapped by a hash of the characters). A slot holds only while the
// pool's epoch is the one it was filled in: no id it names has been freed or
// given to another text since. Guarded by ourLock.
constexpr int kKnownTextLength = 256;
constexpr uint32_t kKnownTextSlots = 64;

struct KnownText {
  uint64_t epoch;
  uint32_t hash;
  int length;
  int sid;
  jchar chars[kKnownTextLength];
};

KnownText ourKnownTexts[kKnownTextSlots];

uint32_t hashOf(const jchar* chars, int length) {
  uint32_t hash = 2166136261u;
  for (int i = 0; i < length; i++) {
    hash = (hash ^ chars[i]) * 16777619u;
  }
  return hash;
}

int textIndexByConversion(JNIEnv* jni, jobject text);

// The string id of a text argument; a null text, or one whose characters
// the VM cannot give (out of memory), is the empty text. Under ourLock.
int textIndex(JNIEnv* jni, jobject text) {
  if (text == nullptr) {
    return ourDB->stringPool->getDBIndex("", true);
  }
  jstring string = static_cast<jstring>(text);
  const jsize length = jni->GetStringLength(string);
  if (length < 0 || length > kKnownTextLength) {
    return textIndexByConversion(jni, text);
  }
  jchar chars[kKnownTextLength];
  jni->GetStringRegion(string, 0, length, chars);
  if (jni->ExceptionCheck()) {
    jni->ExceptionClear();  // cannot happen for the string's own length; the slow way decides
    return textIndexByConversion(jni, text);
  }
  const uint32_t hash = hashOf(chars, length);
  KnownText& known = ourKnownTexts[hash % kKnownTextSlots];
  const uint64_t epoch = ourDB->stringPool->epoch();
  if (known.epoch == epoch && known.hash == hash && known.length == length &&
      std::memcmp(known.chars, chars, sizeof(jchar) * length) == 0) {
    return known.sid;
  }
  const int sid = textIndexByConversion(jni, text);
  if (sid > 0) {
    known.epoch = epoch;
    known.hash = hash;
    known.length = length;
    known.sid = sid;
    std::memcpy(known.chars, chars, sizeof(jchar) * length);
  }
  return sid;
}

// textIndex the long way: the text as modified UTF-8, found in the pool.
int textIndexByConversion(JNIEnv* jni, jobject text) {
  UTFChars chars(jni, static_cast<jstring>(text));
  if (chars.get() == nullptr) {
    jni->ExceptionClear();  // the OutOfMemoryError is the VM's, not the application's to see
    return ourDB->stringPool->getDBIndex("", true);
  }
  return ourDB->stringPool->getDBIndex(chars.get(), true);
}

// The request's URI by its own getRequestURI, or null. Whatever that
// application code throws (or a request class without the method) is
// cleared here: the call is then recorded without a text, and nothing
// escapes into the application from the agent's callback.
jstring callGetRequestURI(JNIEnv* jni, jobject request) {
  if (request == nullptr) {
    return nullptr;
  }
  jclass clazz = jni->GetObjectClass(request);
  jmethodID method = jni->GetMethodID(clazz, "getRequestURI", "()Ljava/lang/String;");
  jni->DeleteLocalRef(clazz);
  if (method == nullptr) {
    jni->ExceptionClear();
    return nullptr;
  }
  jobject uri = jni->CallObjectMethod(request, method);
  if (jni->ExceptionCheck()) {
    jni->ExceptionClear();
    if (uri != nullptr) {
      jni->DeleteLocalRef(uri);
    }
    return nullptr;
  }
  return static_cast<jstring>(uri);
}

// Under ourLock, with the AgentWorkOnThread of info around the caller's
// work: the recording is the agent's, not the traced calls'. A negative
// textSid (no id for the text) goes to the recorder too: it opens no call
// but makes the call's exit compare stacks rather than close the caller's.
void enter(JNIEnv* jni, ThreadInfo* info, int textSid, jshort methodType) {
  if (info == nullptr) {
    return;
  }
  J2EERecorder::enterCall(jni, info, textSid, methodType);
}

void enterWithText(JNIEnv* jni, jobject text, jshort methodType) {
  if (!j2eeRecording()) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!j2eeRecording()) {
    return;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  AgentWorkOnThread work(info);
  enter(jni, info, textIndex(jni, text), methodType);
}

void exitCall(JNIEnv* jni) {
  if (!j2eeRecording()) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!j2eeRecording()) {
    return;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  if (info != nullptr) {
    AgentWorkOnThread work(info);
    J2EERecorder::exitCall(jni, info);
  }
}

}  // namespace

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry1(JNIEnv* env, jclass, jobject argument, jshort methodType) {
  enterWithText(env, argument, methodType);
}

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry3(JNIEnv* env, jclass, jobject argument, jshort methodType) {
  enterWithText(env, argument, methodType);
}

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLEntry2(JNIEnv* env, jclass, jobject receiver, jshort methodType) {
  if (!j2eeRecording()) {
    return;
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  if (!j2eeRecording()) {
    return;
  }
  ThreadInfo* info = getThreadInfoJVMTI(nullptr);
  AgentWorkOnThread work(info);
  jlong tag = 0;
  if (receiver != nullptr) {
    check_JVMTI_error(ourJVMTI3->GetTag(receiver, &tag));
  }
  // The tag is the id of the text the statement or dispatcher was made
  // with; it was pinned when set, so it still names that text.
  enter(env, info, tag > 0 ? static_cast<int>(tag) : ourDB->stringPool->getDBIndex("", true), methodType);
}

void JNICALL Java_com_corvane_runtime_Callback_cvpServletEntry(JNIEnv* env, jclass, jobject request,
                                                                jshort methodType) {
  if (!j2eeRecording()) {
    return;
  }
  jstring uri = callGetRequestURI(env, request);
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (j2eeRecording()) {
      ThreadInfo* info = getThreadInfoJVMTI(nullptr);
      AgentWorkOnThread work(info);
      enter(env, info, textIndex(env, uri), methodType);
    }
  }
  if (uri != nullptr) {
    env->DeleteLocalRef(uri);
  }
}

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit1(JNIEnv* env, jclass, jobject result, jobject argument,
                                                            jshort) {
  if (!j2eeRecording()) {
    return;
  }
  {
    LockHolder holder(&ourLock, LOCK_PLACE);
    if (!j2eeRecording()) {
      return;
    }
    if (result != nullptr) {
      AgentWorkOnThread work(getThreadInfoJVMTI(nullptr));
      const int textSid = textIndex(env, argument);
      if (textSid > 0) {
        // The tag outlives every record that names the text, and the
        // collector sees no tags: without the pin, the id could be freed
        // and given to another text.
        ourDB->stringPool->pin(textSid);
        check_JVMTI_error(ourJVMTI3->SetTag(result, textSid));
      }
    }
  }
  exitCall(env);
}

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit2(JNIEnv* env, jclass, jobject, jshort) { exitCall(env); }

void JNICALL Java_com_corvane_runtime_Callback_cvpSQLExit3(JNIEnv* env, jclass, jobject, jshort) { exitCall(env); }

void JNICALL Java_com_corvane_runtime_Callback_cvpServletExit(JNIEnv* env, jclass, jobject, jshort) { exitCall(env); }

jboolean JNICALL Java_com_corvane_runtime_Callback_cvpIsJ2EEClass0(JNIEnv* env, jclass, jobject object) {
  if (object == nullptr || ourVMDeathCalled) {
    return JNI_FALSE;
  }
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  check_JVMTI_error(ourJVMTI->GetPhase(&phase));
  if (phase != JVMTI_PHASE_LIVE) {
    return JNI_FALSE;
  }
  jclass clazz = env->GetObjectClass(object);
  jlong tag = 0;
  check_JVMTI_error(ourJVMTI6->GetTag(clazz, &tag));
  bool result;
  if (tag == kJ2EEClassTag || tag == kNotJ2EEClassTag) {
    result = tag == kJ2EEClassTag;
  } else {
    result = J2EEHelper::isClassImplementsSQLInterfaces(env, clazz);
    check_JVMTI_error(ourJVMTI6->SetTag(clazz, result ? kJ2EEClassTag : kNotJ2EEClassTag));
  }
  env->DeleteLocalRef(clazz);
  return result ? JNI_TRUE : JNI_FALSE;
}

void switchJ2EECallbacks(JNIEnv* env) {
  if (env == nullptr) {
    return;  // no VM (the natives' unit tests): no class to switch
  }
  jclass callback = findClass(env, "com/corvane/runtime/Callback");
  jfieldID field = env->GetStaticFieldID(callback, "ourCVPJ2EE", "Z");
  if (field == nullptr) {
    env->ExceptionClear();
    Logger::message("Callback class without field ourCVPJ2EE: J2EE calls are not recorded");
  } else {
    env->SetStaticBooleanField(callback, field, j2eeRecording() ? JNI_TRUE : JNI_FALSE);
  }
  env->DeleteLocalRef(callback);
}
