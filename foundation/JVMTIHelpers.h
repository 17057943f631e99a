#ifndef CVP_FOUNDATION_JVMTIHELPERS_H
#define CVP_FOUNDATION_JVMTIHELPERS_H

#include <jvmti.h>

#include "foundation/KString.h"

// Small wrappers around the agent's main JVMTI environment (ourJVMTI). They
// take no lock and may be called on any thread. JVMTI errors in allocate,
// deallocate and the phase query are fatal (check_JVMTI_error_impl) and name
// this module in the log.

// Memory from JVMTI Allocate, for buffers handed over to the VM (the new class
// bytes of the class-load hook).
void* allocate(jlong size);

// Gives the VM back memory that a JVMTI function handed out; null is fine,
// since JVMTI leaves optional outputs null. Prefer KJVMTIMemory below, which
// also covers the early returns.
void deallocate(void* memory);

// "JVMTI_ERROR_<NAME> (<code>)" for an error code, for texts that report a
// failure without ending the process; the code alone when the VM cannot
// name it.
KString jvmtiErrorText(jvmtiError error);

// One heap walk over all objects, tagged or not. JRockit will not hand out
// both kinds in one walk, so there it takes two, tagged first; the error of
// the untagged one is the answer.
jvmtiError iterateOverHeapEither(jvmtiEnv* env, jvmtiHeapObjectCallback callback, const void* userData);

// Class-file layout facts of the VM for the class-file writer.
bool isFlagUsed();                    // IBM VMs only
bool isFieldOrderBySpecification();   // never
bool isInterfaceFieldsBeforeOther();  // IBM VMs only

// Hooks for allocation statistics and counters; they do nothing and nothing
// calls them.
void _knew(const char* what, int size);
void _kprintAllocStatistics();
void _cvp_counter_print();

// Owns memory that a JVMTI function returned and gives it back with
// deallocate when the scope ends.
//
//   KJVMTIMemory<char> name;
//   check(ourJVMTI->GetClassSignature(klass, name.receive(), nullptr));
//
// Memory that arrives inside a struct (the names of GetThreadInfo, of a
// local-variable entry) is taken over with the pointer constructor or adopt.
template <typename T>
class KJVMTIMemory {
public:
  KJVMTIMemory() : myPointer(nullptr) {
  }
  explicit KJVMTIMemory(T* memory) : myPointer(memory) {
  }
  ~KJVMTIMemory() {
    deallocate(myPointer);
  }
  KJVMTIMemory(const KJVMTIMemory&) = delete;
  KJVMTIMemory& operator=(const KJVMTIMemory&) = delete;

  // The out-parameter to pass to JVMTI; releases what was held before.
  T** receive() {
    deallocate(myPointer);
    myPointer = nullptr;
    return &myPointer;
  }
  // Releases what was held before and takes over memory.
  void adopt(T* memory) {
    deallocate(myPointer);
    myPointer = memory;
  }
  // Gives up the memory without releasing it (it was never filled in).
  void forget() {
    myPointer = nullptr;
  }
  T* get() const {
    return myPointer;
  }

private:
  T* myPointer;
};

#endif
