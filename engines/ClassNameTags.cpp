/*
 * Maps objects to 1-based entries of a table of dotted class names, caching each entry in the tags
 * of one JVMTI environment so that a class's signature is fetched only once. nameOf reads the
 * object's low tag half, then its class's high half, and only on a miss fetches the signature,
 * appends the name and writes both tags. lookUp and confirm split that path: lookUp reads the
 * class tag and the generation and changes nothing, and confirm keeps lookUp's entry only while
 * the generation is unchanged, else falls back to nameOf. clear untags every object before it
 * frees the names and bumps the generation.
 */
#include "engines/ClassNameTags.h"

#include <cstdint>
#include <cstring>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/TextUtils.h"

namespace {

constexpr int kLoggedFailures = 10;
const char kUnknownName[] = "<unknown>";

// The two entries of a tag (see the header).
constexpr jlong kOwnClassBits = 0xffffffffLL;
constexpr int kInstancesClassShift = 32;

// The shift is done unsigned, so a high half with its top bit set spreads no sign bits: a tag of
// 0x0000000300000005 gives instance entry 3, with own-class entry 5.
jlong instancesClassOf(jlong classTag) {
  return static_cast<jlong>(static_cast<uint64_t>(classTag) >> kInstancesClassShift);
}

// A tag set to 0 is removed, so after the heap walk no object names an entry.
jvmtiIterationControl JNICALL clearTagCallback(jlong, jlong, jlong* tag, void*) {
  *tag = 0;
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

ClassNameTags::ClassNameTags(jvmtiEnv* const* space)
    : mySpace(space), myNames(16), myLoggedFailures(0), myGeneration(0) {
}

// Entries are 1-based: the first name added is entry 1, stored at index 0, which leaves 0 free to
// mean "no entry" in a tag.
int ClassNameTags::add(char* name) {
  myNames.add(name);
  return myNames.size();
}

int ClassNameTags::nameOf(JNIEnv* jni, jobject object, bool tagObject) {
  jvmtiEnv* space = *mySpace;
  if (object == nullptr) {
    // The linear search keeps a single "<unknown>" entry however many null objects are named.
    for (int i = 0; i < myNames.size(); i++) {
      if (std::strcmp(myNames.get(i), kUnknownName) == 0) return i + 1;
    }
    char* copy = new char[sizeof kUnknownName];
    std::memcpy(copy, kUnknownName, sizeof kUnknownName);
    return add(copy);
  }
  jlong objectTag = 0;
  jvmtiError error = JVMTI_ERROR_NONE;
  // Without tagObject the object's own tag is not read, so objectTag stays 0 and the class tag is
  // always consulted.
  if (tagObject) {
    error = space->GetTag(object, &objectTag);
  }
  jlong entry = objectTag & kOwnClassBits;
  if (error == JVMTI_ERROR_NONE && entry == 0) {
    jclass klass = jni->GetObjectClass(object);
    jlong classTag = 0;
    error = space->GetTag(klass, &classTag);
    entry = instancesClassOf(classTag);
    if (error == JVMTI_ERROR_NONE && entry == 0) {
      KJVMTIMemory<char> signature;
      error = ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr);
      if (error == JVMTI_ERROR_NONE && signature.get() != nullptr) {
        entry = add(classSignature2fqName(signature.get()));
        // Keeps the class's own-class entry in the low half and puts the new entry in the high
        // half.
        error = space->SetTag(klass, (classTag & kOwnClassBits) | (entry << kInstancesClassShift));
      }
    }
    jni->DeleteLocalRef(klass);
    if (error == JVMTI_ERROR_NONE && entry != 0 && tagObject) {
      // Read again: the object may be the class just tagged (a monitor on
      // java.lang.Class itself), whose high half must stay.
      error = space->GetTag(object, &objectTag);
      if (error == JVMTI_ERROR_NONE) {
        error = space->SetTag(object, (objectTag & ~kOwnClassBits) | entry);
      }
    }
  }
  // Also rejects an entry outside 1..size, so a nonzero result always indexes myNames.
  if (error != JVMTI_ERROR_NONE || entry <= 0 || entry > myNames.size()) {
    if (myLoggedFailures < kLoggedFailures) {
      myLoggedFailures++;
      Logger::message(KString("Cannot name the class of an object: ") + jvmtiErrorText(error), nullptr);
    }
    return 0;
  }
  return static_cast<int>(entry);
}

int ClassNameTags::lookUp(JNIEnv* jni, jobject object, uint32_t* op_generation) const {
  *op_generation = myGeneration.load(std::memory_order_acquire);
  if (object == nullptr) {
    return 0;
  }
  jclass klass = jni->GetObjectClass(object);
  jlong classTag = 0;
  const jvmtiError error = (*mySpace)->GetTag(klass, &classTag);
  jni->DeleteLocalRef(klass);
  return error == JVMTI_ERROR_NONE ? static_cast<int>(instancesClassOf(classTag)) : 0;
}

int ClassNameTags::confirm(JNIEnv* jni, jobject object, int entry, uint32_t generation) {
  if (entry > 0 && entry <= myNames.size() && generation == myGeneration.load(std::memory_order_relaxed)) {
    return entry;
  }
  return nameOf(jni, object, false);
}

int ClassNameTags::stringID(int entry) const {
  return ourDB->stringPool->getDBIndex(myNames.get(entry - 1), true);
}

void ClassNameTags::clear() {
  jvmtiEnv* space = *mySpace;
  if (space != nullptr &&
      space->IterateOverHeap(JVMTI_HEAP_OBJECT_TAGGED, clearTagCallback, nullptr) != JVMTI_ERROR_NONE) {
    // Tags left on objects still name these entries, so they stay; the
    // walk fails only in a VM that is going away.
    return;
  }
  for (int i = 0; i < myNames.size(); i++) {
    delete[] myNames.get(i);
  }
  myNames.clear();
  // The release store pairs with lookUp's acquire load of the generation.
  myGeneration.fetch_add(1, std::memory_order_release);
}
