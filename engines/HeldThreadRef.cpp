/*
 * Shares a thread's global reference among holders counted under ourLock: make or adopt starts the
 * count at one, hold adds one, and the last letGo frees the cell and returns the reference.
 */
#include "engines/HeldThreadRef.h"

#include "foundation/KAssert.h"
#include "foundation/KLock.h"

HeldThreadRef* HeldThreadRef::make(JNIEnv* jni, jthread thread) {
  jthread ref = static_cast<jthread>(jni->NewGlobalRef(thread));
  if (ref == nullptr) {
    jni->ExceptionClear();
    return nullptr;
  }
  return new HeldThreadRef(ref);
}

HeldThreadRef* HeldThreadRef::adopt(jthread ref) {
  KASSERT_TEXT(ref != nullptr, "ref");
  return new HeldThreadRef(ref);
}

HeldThreadRef* HeldThreadRef::hold() {
  KASSERT_OUR_LOCK_HELD();
  KASSERT_TEXT(myHolders > 0, "a reference let go by all is held no more");
  myHolders++;
  return this;
}

jthread HeldThreadRef::letGo() {
  KASSERT_OUR_LOCK_HELD();
  KASSERT_TEXT(myHolders > 0, "each holder lets go once");
  if (--myHolders > 0) {
    return nullptr;
  }
  // Copied before the delete, which ends the cell and its field.
  const jthread ref = myRef;
  delete this;
  return ref;
}
