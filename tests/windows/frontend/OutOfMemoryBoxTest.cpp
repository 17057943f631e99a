// The message box the database natives show on Windows when memory runs out,
// through a box that records its call instead of waiting for a click: its
// text, and the way to it from a native whose allocation fails.

#include <windows.h>
#include <jni.h>

#include <gtest/gtest.h>

#include <string>

#include "AllocationCap.h"
#include "frontend/OutOfMemoryNotice.h"
#include "platform/windows/frontend/OutOfMemoryBox.h"

extern "C" {
JNIEXPORT jlong JNICALL Java_com_corvane_Natives_dbNcreateNativeDatabaseImpl(JNIEnv*, jobject, jint, jint);
JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNdeleteNativeDatabaseImpl(JNIEnv*, jobject, jlong);
JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNcreateUserTableImpl(JNIEnv*, jobject, jlong, jstring);
JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetUserTableLongColumnImpl(JNIEnv*, jobject, jlong, jint, jint,
                                                                               jint, jlong);
JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetTableMinIndexImpl(JNIEnv*, jobject, jlong, jint);
JNIEXPORT jint JNICALL Java_com_corvane_Natives_dbNgetIntFieldImpl(JNIEnv*, jobject, jlong, jint, jint);
JNIEXPORT void JNICALL Java_com_corvane_Natives_dbNsetIntFieldImpl(JNIEnv*, jobject, jlong, jint, jint, jint);
}

namespace {

// The JNI functions the database natives use on their error paths, without
// a JVM: an exception is a message and a pending flag; a Java string is the
// address of its UTF-8 bytes.
struct FakeJNI {
  JNINativeInterface_ functions;
  JNIEnv env;
  bool pending = false;
  std::string thrown;
  int throws = 0;

  FakeJNI();
  void clear() {
    pending = false;
    thrown.clear();
  }
} ourJNI;

jclass const kClass = reinterpret_cast<jclass>(0x10);

jboolean JNICALL exceptionCheck(JNIEnv*) { return ourJNI.pending ? JNI_TRUE : JNI_FALSE; }
jthrowable JNICALL exceptionOccurred(JNIEnv*) {
  return ourJNI.pending ? reinterpret_cast<jthrowable>(0x20) : nullptr;
}
void JNICALL exceptionClear(JNIEnv*) { ourJNI.pending = false; }
jclass JNICALL findClass(JNIEnv*, const char*) { return kClass; }
jobject JNICALL newGlobalRef(JNIEnv*, jobject object) { return object; }
void JNICALL deleteRef(JNIEnv*, jobject) {}
jint JNICALL throwNew(JNIEnv*, jclass, const char* message) {
  ourJNI.pending = true;
  ourJNI.thrown = message;
  ourJNI.throws++;
  return 0;
}
const char* JNICALL getStringUTFChars(JNIEnv*, jstring text, jboolean*) {
  return reinterpret_cast<const char*>(text);
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char*) {}

FakeJNI::FakeJNI() : functions() {
  functions.ExceptionCheck = exceptionCheck;
  functions.ExceptionOccurred = exceptionOccurred;
  functions.ExceptionClear = exceptionClear;
  functions.FindClass = findClass;
  functions.NewGlobalRef = newGlobalRef;
  functions.DeleteGlobalRef = deleteRef;
  functions.DeleteLocalRef = deleteRef;
  functions.ThrowNew = throwNew;
  functions.GetStringUTFChars = getStringUTFChars;
  functions.ReleaseStringUTFChars = releaseStringUTFChars;
  env.functions = &functions;
}

struct ShownBox {
  int calls = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text;
  std::wstring title;
  UINT type = 0;
  bool exceptionPending = false;
} ourShown;

int WINAPI recordBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
  ourShown.calls++;
  ourShown.owner = owner;
  ourShown.text = text;
  ourShown.title = title;
  ourShown.type = type;
  ourShown.exceptionPending = ourJNI.pending;
  return IDOK;
}

TEST(OutOfMemoryBox, TellsTheUserWhereToGetHelp) {
  ourShown = ShownBox();
  setOutOfMemoryBox(recordBox);
  showOutOfMemoryNotice();
  setOutOfMemoryBox(nullptr);
  ASSERT_EQ(1, ourShown.calls);
  EXPECT_EQ(nullptr, ourShown.owner) << "no owner window";
  EXPECT_EQ(L"Corvane Java Profiler 9.0.8", ourShown.title);
  EXPECT_EQ(0u, ourShown.text.rfind(L"Out of memory.\n\nPlease contact ", 0));
  EXPECT_NE(std::wstring::npos, ourShown.text.find(L'@')) << "an e-mail address";
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), ourShown.type & MB_ICONMASK);
  EXPECT_EQ(static_cast<UINT>(MB_OK), ourShown.type & MB_TYPEMASK);
  EXPECT_EQ(0u, ourShown.type & (MB_SYSTEMMODAL | MB_TASKMODAL)) << "modal to the calling thread only";
}

// A row of a user table of 2^16 long columns takes a chunk of 256 rows of
// 2^17 + 1 ints each, 128 MiB and a little more, which a cap of 32 MiB on
// one request refuses. The native raises "db::oome" first, then the box is
// shown, once; no chunk is kept and the database goes on working.
TEST(OutOfMemoryBox, ShownWhenADatabaseNativeRunsOutOfMemory) {
  ourShown = ShownBox();
  ourJNI.clear();
  ourJNI.throws = 0;
  setOutOfMemoryBox(recordBox);
  JNIEnv* env = &ourJNI.env;
  const jlong db = Java_com_corvane_Natives_dbNcreateNativeDatabaseImpl(env, nullptr, -1, -1);
  ASSERT_NE(0, db);
  const int columns = 1 << 16;
  std::string description = "Wide\n" + std::to_string(columns) + "\n";
  description.reserve(description.size() + 4 * static_cast<size_t>(columns));
  for (int i = 0; i < columns; i++) description += "c\n1\n";  // type 1: long
  const jint wide = Java_com_corvane_Natives_dbNcreateUserTableImpl(
      env, nullptr, db, reinterpret_cast<jstring>(const_cast<char*>(description.c_str())));
  ASSERT_EQ(32, wide);
  ASSERT_FALSE(ourJNI.pending) << ourJNI.thrown;
  EXPECT_EQ(0, ourShown.calls);

  {
    const AllocationCap cap(size_t(32) << 20);
    Java_com_corvane_Natives_dbNsetUserTableLongColumnImpl(env, nullptr, db, wide, 0, 5, 1);
  }
  EXPECT_TRUE(ourJNI.pending);
  EXPECT_EQ("db::oome", ourJNI.thrown);
  EXPECT_EQ(1, ourJNI.throws);
  EXPECT_EQ(1, ourShown.calls);
  EXPECT_TRUE(ourShown.exceptionPending) << "the exception is raised before the box waits for the user";
  EXPECT_EQ(L"Corvane Java Profiler 9.0.8", ourShown.title);

  ourJNI.clear();
  EXPECT_EQ(-1, Java_com_corvane_Natives_dbNgetTableMinIndexImpl(env, nullptr, db, wide)) << "no chunk was kept";
  Java_com_corvane_Natives_dbNsetIntFieldImpl(env, nullptr, db, 6, 1, 42);
  EXPECT_EQ(42, Java_com_corvane_Natives_dbNgetIntFieldImpl(env, nullptr, db, 6, 1));
  EXPECT_FALSE(ourJNI.pending) << ourJNI.thrown;
  Java_com_corvane_Natives_dbNdeleteNativeDatabaseImpl(env, nullptr, db);
  EXPECT_EQ(1, ourShown.calls);
  setOutOfMemoryBox(nullptr);
}

}  // namespace
