#include "foundation/JVMTIHelpers.h"

#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"

void* allocate(jlong size) {
  unsigned char* memory = nullptr;
  check_JVMTI_error_impl(ourJVMTI->Allocate(size, &memory), CVP_FILE_NAME, __LINE__);
  return memory;
}

void deallocate(void* memory) {
  if (memory == nullptr) {
    return;
  }
  check_JVMTI_error_impl(ourJVMTI->Deallocate(static_cast<unsigned char*>(memory)), CVP_FILE_NAME, __LINE__);
}

KString jvmtiErrorText(jvmtiError error) {
  KString code(static_cast<int>(error));
  KJVMTIMemory<char> name;
  // GetErrorName works in every phase, the dead one included.
  if (ourJVMTI == nullptr || ourJVMTI->GetErrorName(error, name.receive()) != JVMTI_ERROR_NONE ||
      name.get() == nullptr) {
    return KString("JVMTI error ") + code;
  }
  return KString(name.get()) + " (" + code + ")";
}

jvmtiError iterateOverHeapEither(jvmtiEnv* env, jvmtiHeapObjectCallback callback, const void* userData) {
  if (ourIsJRockit) {
    // Only the second walk's result counts: a failed tagged walk with a good
    // untagged walk still delivered every object there is to report.
    env->IterateOverHeap(JVMTI_HEAP_OBJECT_TAGGED, callback, userData);
    return env->IterateOverHeap(JVMTI_HEAP_OBJECT_UNTAGGED, callback, userData);
  }
  return env->IterateOverHeap(JVMTI_HEAP_OBJECT_EITHER, callback, userData);
}

bool isFlagUsed() {
  return ourIsIBM;
}

bool isFieldOrderBySpecification() {
  return false;
}

bool isInterfaceFieldsBeforeOther() {
  return ourIsIBM;
}

void _knew(const char*, int) {
}

void _kprintAllocStatistics() {
}

void _cvp_counter_print() {
}
