/*
 * Builds the "not available yet: <name>" text of a gap native, thrown as an exception or logged.
 */
#include "agent/NativeGap.h"

#include "foundation/JNIHelpers.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"

void throwNotAvailable(JNIEnv* env, const char* nativeName) {
  throwException(env, (KString("not available yet: ") + nativeName).c_str());
}

void logNotAvailable(const char* nativeName) {
  Logger::message(KString("not available yet: ") + nativeName);
}
