#include "foundation/JNIHelpers.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/DebugSwitches.h"
#include "foundation/Logger.h"
#include "foundation/ModifiedUTF8.h"

namespace {

// A global reference, created by the first throwException and kept for the
// life of the process. Two first throws on two threads may both create one;
// the loser deletes its own.
std::atomic<jclass> ourRuntimeExceptionClass(nullptr);

// A text as the VM may read it: the caller's own characters when they are
// well-formed modified UTF-8 (the normal case, no copy), else a converted copy;
// null when the copy cannot be had (on a 32-bit build a huge text's copy may
// not even be addressable).
class ModifiedUTF8Text {
public:
  explicit ModifiedUTF8Text(const char* text) : myText(text) {
    if (text != nullptr && !isModifiedUTF8(text)) {
      int length = KString::_length(text);
      const int64_t capacity = modifiedUTF8Capacity(length);
      myText = nullptr;
      if (static_cast<uint64_t>(capacity) <= SIZE_MAX) {
        myCopy.reset(new (std::nothrow) char[static_cast<size_t>(capacity)]);
      }
      if (myCopy != nullptr) {
        toModifiedUTF8(text, length, myCopy.get());
        myText = myCopy.get();
      }
    }
  }
  const char* get() const {
    return myText;
  }

private:
  const char* myText;
  std::unique_ptr<char[]> myCopy;
};

// Calls a no-argument String method; null when anything fails, with no
// exception left pending.
jstring callStringMethod(JNIEnv* env, jobject target, jclass klass, const char* name) {
  jmethodID method = env->GetMethodID(klass, name, "()Ljava/lang/String;");
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  jstring result = static_cast<jstring>(env->CallObjectMethod(target, method));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return result;
}

jclass runtimeExceptionClass(JNIEnv* env) {
  jclass klass = ourRuntimeExceptionClass.load(std::memory_order_acquire);
  if (klass != nullptr) {
    return klass;
  }
  jclass local = findClass(env, "java/lang/RuntimeException");
  jclass global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  if (global == nullptr) {
    // Out of memory for a global reference: use a local one this time.
    env->ExceptionClear();
    return findClass(env, "java/lang/RuntimeException");
  }
  jclass expected = nullptr;
  if (!ourRuntimeExceptionClass.compare_exchange_strong(expected, global, std::memory_order_acq_rel)) {
    env->DeleteGlobalRef(global);
    return expected;
  }
  return global;
}

}  // namespace

jclass findClass(JNIEnv* env, const char* name) {
  if (DebugSwitches::isDebug("findclass")) {
    Logger::message(KString("findClass: ") + name, nullptr);
  }
  jclass klass = env->FindClass(name);
  assertJNIImpl(env, CVP_FILE_NAME, __LINE__);
  return klass;
}

void assertJNIImpl(JNIEnv* env, const char* file, int line) {
  jthrowable exception = env->ExceptionOccurred();
  if (exception == nullptr) {
    return;
  }
  Logger::message(KString("assertJNI failed at ") + file + ":" + KString(line), nullptr);
  env->ExceptionDescribe();
  env->ExceptionClear();
  writeExceptionToLog(env, exception);
  // _exit, not exit: the VM's other threads keep running, and exit() would
  // run static destructors under their feet.
  std::fflush(stdout);
  _exit(-1);
}

void writeExceptionToLog(JNIEnv* env, jthrowable exception) {
  jclass exceptionClass = env->GetObjectClass(exception);
  if (exceptionClass == nullptr) {
    return;
  }
  jclass classClass = env->FindClass("java/lang/Class");
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return;
  }
  jstring className = callStringMethod(env, exceptionClass, classClass, "getName");
  if (className == nullptr) {
    return;
  }
  jstring message = callStringMethod(env, exception, exceptionClass, "getMessage");
  if (message == nullptr) {
    return;
  }
  Logger::message(createUTFKStringFromJString(env, className) + ": " + createUTFKStringFromJString(env, message),
                  nullptr);
}

void throwIllegalArgument(JNIEnv* env, const char* message) {
  if (env->ExceptionCheck()) return;
  jclass exceptionClass = env->FindClass("java/lang/IllegalArgumentException");
  if (exceptionClass == nullptr) return;  // FindClass left its own exception pending
  (void)env->ThrowNew(exceptionClass, message);
  env->DeleteLocalRef(exceptionClass);
}

void throwException(JNIEnv* env, const char* message) {
  if (env->ExceptionCheck()) {
    // Throwing over a pending exception is illegal JNI; the first one is what
    // went wrong and is what Java gets to see.
    return;
  }
  jclass klass = runtimeExceptionClass(env);
  ModifiedUTF8Text text(message);
  // A failed ThrowNew leaves the VM's own exception (out of memory) pending,
  // which reaches Java in its place.
  (void)env->ThrowNew(klass, text.get());
}

void throwException(JNIEnv* env, const char* message, int a, int b) {
  KString text = KString(message) + " (" + KString(a) + ", " + KString(b) + ")";
  throwException(env, text.c_str());
}

jstring newStringUTF(JNIEnv* env, const KString& text) {
  return newStringUTF(env, text.c_str());
}

jstring newStringUTF(JNIEnv* env, const char* text) {
  if (text == nullptr) {
    return nullptr;
  }
  ModifiedUTF8Text utf(text);
  if (utf.get() == nullptr) {
    return nullptr;
  }
  jstring result = env->NewStringUTF(utf.get());
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return result;
}

jstring newString(JNIEnv* env, const jchar* characters, int length) {
  if (characters == nullptr) {
    return nullptr;
  }
  KASSERT(length >= 0);
  jstring result = env->NewString(characters, length);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return result;
}

KString createUTFKStringFromJString(JNIEnv* env, jstring text) {
  if (text == nullptr) {
    return KString();
  }
  const char* s = env->GetStringUTFChars(text, nullptr);
  KASSERT_TEXT(s != nullptr, "s != NULL");
  KString result(s);
  env->ReleaseStringUTFChars(text, s);
  return result;
}

KWString createKWStringFromJString(JNIEnv* env, jstring text) {
  if (text == nullptr) {
    return KWString();
  }
  jsize length = env->GetStringLength(text);
  const jchar* chars = env->GetStringChars(text, nullptr);
  KASSERT_TEXT(chars != nullptr, "s != NULL");
  std::unique_ptr<wchar_t[]> wide(new wchar_t[length + 1]);
  int n = 0;
  for (jsize i = 0; i < length; i++) {
    unsigned int c = chars[i];
    // A 4-byte wchar_t (Linux) holds whole code points, so surrogate pairs
    // are joined; a 2-byte one (Windows) holds UTF-16 units as Java does.
    if (sizeof(wchar_t) >= 4 && c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 &&
        chars[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00u);
      i++;
    }
    wide[n++] = static_cast<wchar_t>(c);
  }
  wide[n] = 0;
  env->ReleaseStringChars(text, chars);
  return KWString(wide.get());
}
