// Bringing the loaded classes in line with the registry after a run-time
// registration or unregistration: the classes that new or removed probes
// match are sent through the class-load hook again.
//
// Lock order: a thread loading a class may hold its loader's lock while it
// waits for ourLock in the class-load hook. So ourLock is held here only for
// copies and status changes, never while Java code runs (the class tree) or
// while classes are retransformed (which runs the hook on this thread).
// Registrations come one at a time (see ProbeRegistry.cpp): between the copy
// and the settling no other thread changes the list.

#include <vector>

#include "foundation/ClassRetransform.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KLock.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"
#include "probes/DefinitionsInFlight.h"
#include "probes/Probes.h"

namespace {

// How long a probe change waits for class definitions that began under the
// previous probe set. Definitions take microseconds to milliseconds; only
// one that failed (it never reports its end) or one held up (on a lock that
// the registering thread holds, say) takes that long.
constexpr int kDefinitionWaitMs = 2000;

// What selection needs of one descriptor that is not in force yet or any
// more: copied under ourLock, read without it.
struct ChangedProbe {
  std::vector<KString> myPatternClasses;
  KString myThisType;  // dotted; empty for none
};

std::vector<ChangedProbe> copyChangedProbes() {
  std::vector<ChangedProbe> changed;
  LockHolder holder(&ourLock, LOCK_PLACE);
  for (int i = 0; i < Probes::ourProbeDescriptors.size(); i++) {
    const ProbeDescriptor* descriptor = Probes::ourProbeDescriptors.get(i);
    if (descriptor->myStatus == PROBE_ACTIVE) {
      continue;
    }
    ChangedProbe probe;
    for (int p = 0; p < descriptor->myPatternClasses.size(); p++) {
      probe.myPatternClasses.push_back(descriptor->myPatternClasses.get(p));
    }
    probe.myThisType = descriptor->myThisType;
    probe.myThisType.replace('/', '.');
    changed.push_back(probe);
  }
  return changed;
}

// Removed probes go, new ones come into force, before the classes are
// listed and retransformed: the hook must see the set that the classes are
// to carry. Returns the probe-set generation that the settled set starts.
uint64_t settleStatuses() {
  LockHolder holder(&ourLock, LOCK_PLACE);
  KVector<ProbeDescriptor*>& descriptors = Probes::ourProbeDescriptors;
  for (int i = 0; i < descriptors.size();) {
    ProbeDescriptor* descriptor = descriptors.get(i);
    if (descriptor->myStatus == PROBE_REMOVED) {
      descriptors.removeRange(i, i + 1);
      delete descriptor;
      continue;
    }
    descriptor->myStatus = PROBE_ACTIVE;
    i++;
  }
  return DefinitionsInFlight::advanceGeneration();
}

// The Java class tree that knows each loaded class's supertypes, for probes
// that select every class of their This type. Built on first use; any
// failure (class or method missing, a Java exception) is logged once and
// the tree then answers no.
class LoadedClassTree {
 public:
  LoadedClassTree(JNIEnv* jni, const jclass* classes, int count)
      : myJNI(jni), myClasses(classes), myCount(count), myTree(nullptr), myIsInstanceOf(nullptr), myTried(false) {}

  bool isInstanceOf(jclass klass, const KString& typeName) {
    if (!myTried) {
      myTried = true;
      build();
    }
    if (myTree == nullptr) {
      return false;
    }
    jstring name = newStringUTF(myJNI, typeName);
    if (name == nullptr) {
      return false;
    }
    jboolean answer = myJNI->CallBooleanMethod(myTree, myIsInstanceOf, klass, name);
    myJNI->DeleteLocalRef(name);
    if (failed("asking the class tree")) {
      return false;
    }
    return answer == JNI_TRUE;
  }

 private:
  void build() {
    jclass treeClass = myJNI->FindClass("com/corvane/runtime/ClassTree");
    if (failed("finding the class tree")) {
      return;
    }
    jmethodID constructor = myJNI->GetMethodID(treeClass, "<init>", "()V");
    if (failed("finding the class tree's constructor")) {
      return;
    }
    jmethodID addClass = myJNI->GetMethodID(treeClass, "addClass", "(Ljava/lang/Class;)V");
    if (failed("finding ClassTree.addClass")) {
      return;
    }
    jmethodID isInstanceOf = myJNI->GetMethodID(treeClass, "isInstanceOf", "(Ljava/lang/Class;Ljava/lang/String;)Z");
    if (failed("finding ClassTree.isInstanceOf")) {
      return;
    }
    jobject tree = myJNI->NewObject(treeClass, constructor);
    if (failed("creating the class tree") || tree == nullptr) {
      return;
    }
    // Every class goes in before the first question: the tree answers only
    // for classes it has recorded.
    for (int i = 0; i < myCount; i++) {
      myJNI->CallVoidMethod(tree, addClass, myClasses[i]);
      if (failed("recording a class in the class tree")) {
        return;
      }
    }
    myTree = tree;
    myIsInstanceOf = isInstanceOf;
  }

  // A pending exception is logged and cleared; the tree is then given up.
  bool failed(const char* step) {
    if (!myJNI->ExceptionCheck()) {
      return false;
    }
    jthrowable exception = myJNI->ExceptionOccurred();
    myJNI->ExceptionClear();
    Logger::message(KString("Probe retransformation: ") + step + " failed; classes are selected by name only");
    if (exception != nullptr) {
      writeExceptionToLog(myJNI, exception);
      myJNI->ExceptionClear();
    }
    myTree = nullptr;
    return true;
  }

  JNIEnv* myJNI;
  const jclass* myClasses;
  int myCount;
  jobject myTree;
  jmethodID myIsInstanceOf;
  bool myTried;
};

bool matches(const std::vector<ChangedProbe>& changed, const KString& dottedName, jclass klass,
             LoadedClassTree& tree) {
  for (const ChangedProbe& probe : changed) {
    for (const KString& pattern : probe.myPatternClasses) {
      if (pattern == "*") {
        if (probe.myThisType.empty() || tree.isInstanceOf(klass, probe.myThisType)) {
          return true;
        }
      } else if (wildcardMatch(pattern.c_str(), dottedName.c_str())) {
        return true;
      }
    }
  }
  return false;
}

// The dotted name of a class that may be retransformed; false for classes
// the VM will not retransform, interfaces (probes never go into them) and
// classes it cannot describe (unloaded meanwhile, for instance).
bool retransformableName(jclass klass, KString* op_name) {
  jboolean modifiable = JNI_FALSE;
  jboolean isInterface = JNI_FALSE;
  jvmtiError error = ourJVMTI->IsModifiableClass(klass, &modifiable);
  if (error == JVMTI_ERROR_NONE && modifiable == JNI_TRUE) {
    error = ourJVMTI->IsInterface(klass, &isInterface);
  }
  KJVMTIMemory<char> signature;
  if (error == JVMTI_ERROR_NONE && modifiable == JNI_TRUE && isInterface == JNI_FALSE) {
    error = ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr);
  }
  if (error != JVMTI_ERROR_NONE) {
    if (error != JVMTI_ERROR_INVALID_CLASS) {
      Logger::message(KString("Probe retransformation: a class skipped: ") + jvmtiErrorText(error));
    }
    return false;
  }
  if (signature.get() == nullptr) {
    return false;
  }
  KString name(signature.get());
  if (name.length() < 2) {
    return false;
  }
  *op_name = name.substring(1, name.length() - 1);
  op_name->replace('/', '.');
  // Never probed, and redefined by the agent under ourLock when a mode
  // starts or stops: a retransformation of it at that moment would wait for
  // ourLock in the hook while the redefinition waits for it in the VM.
  return !(*op_name == "com.corvane.runtime.Callback");
}

}  // namespace

void Probes::retransformClassesForChangedProbes(JNIEnv* jni, const KString& reason) {
  KASSERT(jni);
  bool debug = DebugSwitches::isDebug("retransform");
  std::vector<ChangedProbe> changed = copyChangedProbes();
  // Settled first: every hook from here on applies the new set. A class
  // whose hook ran before may still be on its way into the VM's list of
  // loaded classes; the list is taken once those definitions have ended.
  const uint64_t generation = settleStatuses();
  if (!changed.empty()) {
    DefinitionsInFlight::awaitOlderDefinitions(generation, kDefinitionWaitMs);
  }

  ClassesToRetransform selected(jni, "Probe retransformation: ");
  {
    // The frame holds the local reference of every loaded class while the
    // classes are selected.
    JNILocalFrame frame(jni, JNILocalFrame::kSpare);
    jint count = 0;
    KJVMTIMemory<jclass> classes;
    jvmtiError error = ourJVMTI->GetLoadedClasses(&count, classes.receive());
    if (error != JVMTI_ERROR_NONE) {
      Logger::message(KString("Probe retransformation: cannot list the loaded classes: ") + jvmtiErrorText(error));
      count = 0;
    }
    frame.ensure(count);
    if (!changed.empty()) {
      LoadedClassTree tree(jni, classes.get(), count);
      for (int i = 0; i < count; i++) {
        KString name;
        if (retransformableName(classes.get()[i], &name) && matches(changed, name, classes.get()[i], tree)) {
          selected.add(classes.get()[i], name);
        }
      }
    }
  }
  if (debug) {
    KString text =
        KString("Classes to retransform: ") + static_cast<int>(selected.size()) + " (" + reason + ")";
    for (const KString& name : selected.names()) {
      text += "\n  To retransform: ";
      text += name;
    }
    Logger::message(text);
  }

  if (selected.empty()) {
    return;
  }
  (void)selected.retransform();
  if (debug) {
    Logger::message(KString("Class retransform completed"));
  }
}
