#ifndef CVP_AGENT_CLASSLOADHOOK_H
#define CVP_AGENT_CLASSLOADHOOK_H

// The JVMTI ClassFileLoadHook: every class the VM loads, redefines or
// retransforms passes through here.
//
// Hot path: runs on whatever thread loads a class, under ourLock for the
// whole transformation. A retransformation or redefinition holds the VM's
// lock on each class of its batch while the hook runs for them, so no code
// may wait for such a lock, a RedefineClasses or RetransformClasses call,
// while it holds ourLock: the Callback class is redefined without it
// (CallbackRedefinition.h). The early exits avoid any copy or parse;
// nothing is logged on the normal path.

#include <jvmti.h>

#include "foundation/KVector.h"

void JNICALL class_file_load_hook_handler(jvmtiEnv* jvmti, JNIEnv* jni, jclass classBeingRedefined, jobject loader,
                                          const char* name, jobject protectionDomain, jint classDataLength,
                                          const unsigned char* classData, jint* newClassDataLength,
                                          unsigned char** newClassData);

// What the VM's loaded form of a class says about its native methods.
enum class LoadedNatives {
  kNotLoaded,   // a first load: the class is not in the VM yet
  kWrapped,     // loaded, with prefixed natives: wrapped at its first load
  kNotWrapped,  // loaded, without them
  kUnknown,     // loaded, but its methods cannot be listed
};

struct ClassOrigin {
  bool myBootLoader = true;
  LoadedNatives myLoadedNatives = LoadedNatives::kNotLoaded;
};

// The hook's work. Sets the two out-parameters only when the class changed.
// A retransformation hands over the class's first bytes again; the result
// must have the same methods as the loaded form (origin says what it has),
// and a class left alone at its first load is left alone again, but for the
// allocation callbacks (startEarlyClassAllocations).
void transformClass(const char* name, jint length, const unsigned char* bytes, jint* op_newLength,
                    unsigned char** op_newBytes, const ClassOrigin& origin = ClassOrigin());

// Called once at VMInit, the first moment the VM lists its loaded classes:
// notes the classes that loaded before the hook handled any (they stay as
// they are when retransformed). Lists them without ourLock, and books them
// under it.
void rememberClassesLoadedBeforeTheHook(JNIEnv* jni);

// Whether the class was loaded before the hook could change it (the
// classes rememberClassesLoadedBeforeTheHook found). Under ourLock.
bool isEarlyClass(const char* name, bool bootLoader);

// From now on an early class that passes through the hook again (a
// retransformation) gets the allocation callbacks, unless allocation
// recording is disabled (EarlyClassAllocations.h); before, it stays as
// loaded. Takes ourLock.
void startEarlyClassAllocations();

// How many early classes the hook has handed back with allocation callbacks
// (a class without allocation sites gets none) on a thread that held a
// CountEarlyClassChanges meanwhile. Takes ourLock.
int earlyClassesWithAllocationCallbacks();

// Held by the agent's own retransformation of the early classes, on its
// thread: only what the hook changes on that thread is counted. Another
// agent's retransformation passes the same classes through the hook on its
// own threads, and is no part of that count.
class CountEarlyClassChanges {
 public:
  CountEarlyClassChanges();
  ~CountEarlyClassChanges();
  CountEarlyClassChanges(const CountEarlyClassChanges&) = delete;
  CountEarlyClassChanges& operator=(const CountEarlyClassChanges&) = delete;
};

// The JVMTI phase, for the phase number in log lines.
int getJVMTIPhase();

// The bytes of com/corvane/runtime/Callback as the VM first loaded it, the
// base of every later redefinition of that class; empty until then.
extern KVector<unsigned char>& ourCallbackClassBytes;

#endif
