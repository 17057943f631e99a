/*
 * Defines the globals; the method-ID map sits in a KImmortal cell that ourMethodID2MethodIndex
 * aliases.
 */
#include "foundation/Globals.h"

#include "foundation/KImmortal.h"

namespace {

KImmortal<KMap<jmethodID, int>> ourMethodID2MethodIndexCell(1000);

}  // namespace

std::atomic<jlong> ourStatus(INITIAL_STATUS);
KMap<jmethodID, int>& ourMethodID2MethodIndex = ourMethodID2MethodIndexCell.myValue;
const char* const ourNativeMethodPrefix = "$$CVP$$";
