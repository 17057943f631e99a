#ifndef CVP_ENGINES_CLASSNAMETAGS_H
#define CVP_ENGINES_CLASSNAMETAGS_H

// The dotted class name of an object, cached in the object tags of one tag
// space of its own (monitor contention and exception telemetry each have
// one). A tag names entries of this cache, not string ids: the string pool
// frees texts that no row holds (at thread ends), so a string id kept in a
// tag for a class whose rows were all cleared could come to name another
// text. The string id is looked up at each use instead, one hash look-up of
// a name already in the pool.
//
// One tag holds two entries, because a class object is both the class of
// its instances and an object of class java.lang.Class (a monitor of a
// synchronized static method): the low 32 bits name the object's own class,
// the high 32 bits, set on class objects only, the class of its instances.
// With a single entry, whichever use came first would name both.
//
// Locking: ourLock, held by the callers for every call but lookUp, also
// across the use of the string id until it is stored in a row. A clear
// renumbers the entries; it counts itself in a generation, bumped under
// ourLock once the tags are gone, so that an entry lookUp read without the
// lock is taken (confirm, under the lock) only when no clear ended since
// the generation was read: a clear under way then ends before confirm gets
// the lock, and bumps the generation first.

#include <jni.h>
#include <jvmti.h>

#include <atomic>
#include <cstdint>

#include "foundation/KVector.h"

class ClassNameTags {
 public:
  // space: where the global environment will be (set at start-up).
  explicit ClassNameTags(jvmtiEnv* const* space);
  ClassNameTags(const ClassNameTags&) = delete;
  ClassNameTags& operator=(const ClassNameTags&) = delete;

  // The cache entry of the object's class name, 1 or more; the class is
  // tagged with it, and the object too with tagObject. 0 when a JVMTI call
  // failed (logged a few times). A null object has the entry of "<unknown>".
  int nameOf(JNIEnv* jni, jobject object, bool tagObject);

  // nameOf's first half, for a caller that does not hold ourLock (JVMTI
  // calls only, nothing changes): the entry the object's class is tagged
  // with, 0 when it has none yet or a call failed; op_generation receives
  // the cache's generation, read before the tag.
  int lookUp(JNIEnv* jni, jobject object, uint32_t* op_generation) const;
  // nameOf (without tagging the object) for an object lookUp answered entry
  // for at generation: entry itself when it is one and no clear came since,
  // which renumbers the entries; else nameOf's own answer.
  int confirm(JNIEnv* jni, jobject object, int entry, uint32_t generation);

  // The string id of an entry's name, created when missing.
  int stringID(int entry) const;

  // Forgets every entry and clears every tag of the space.
  void clear();

 private:
  int add(char* name);

  jvmtiEnv* const* mySpace;
  KVector<char*> myNames;  // entry i + 1, new[]-made
  int myLoggedFailures;
  std::atomic<uint32_t> myGeneration;
};

#endif
