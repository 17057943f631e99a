#ifndef CVP_FOUNDATION_JNIHELPERS_H
#define CVP_FOUNDATION_JNIHELPERS_H

#include <jni.h>

#include "foundation/KAssert.h"
#include "foundation/KString.h"

// Helpers around JNI calls. They run on the calling thread with its own
// JNIEnv and take no lock. Conventions they fix for the whole system:
// - a class the agent needs and cannot find is fatal;
// - an exception left pending where none may be is fatal, and goes to the log
//   before the process ends;
// - creating a Java string never leaves an exception pending (null instead),
//   and never hands the VM text that is not modified UTF-8.

// FindClass with a fatal check; never returns with an exception pending.
jclass findClass(JNIEnv* env, const char* name);

// Nothing when no exception is pending; otherwise logs where, lets the VM
// print the exception, logs its class and message, and ends the process.
void assertJNIImpl(JNIEnv* env, const char* file, int line);
#define assertJNI(env) assertJNIImpl((env), CVP_FILE_NAME, __LINE__)

// Logs "<exception class>: <message>" as one line; nothing when there is no
// message. Leaves no exception pending.
void writeExceptionToLog(JNIEnv* env, jthrowable exception);

// Throws a java.lang.RuntimeException with the message, for the native to
// return to Java with. When an exception is already pending, that one is
// kept. The second form appends " (a, b)", for rejected arguments: the
// message is the violated condition, the numbers are the values involved.
void throwException(JNIEnv* env, const char* message);
void throwException(JNIEnv* env, const char* message, int a, int b);
// The same with a java.lang.IllegalArgumentException, for requests from Java
// that are malformed as a whole (wrong array lengths, bounds).
void throwIllegalArgument(JNIEnv* env, const char* message);

// A new Java string, or null (no text, or the VM could not create it; its
// exception is cleared). Text that is not well-formed modified UTF-8 is
// converted first (see ModifiedUTF8.h), so file names and user input in any
// encoding are safe to pass.
jstring newStringUTF(JNIEnv* env, const KString& text);
jstring newStringUTF(JNIEnv* env, const char* text);
jstring newString(JNIEnv* env, const jchar* characters, int length);

// The Java string's modified UTF-8 bytes (U+0000 as C0 80); "" for null.
KString createUTFKStringFromJString(JNIEnv* env, jstring text);
// The Java string's characters as wide text: one wchar_t per code point, a
// surrogate pair joined into one; "" for null.
KWString createKWStringFromJString(JNIEnv* env, jstring text);

#endif
