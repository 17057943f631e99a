#ifndef CVP_SNAPSHOT_HEAPDUMPCALLBACKS_H
#define CVP_SNAPSHOT_HEAPDUMPCALLBACKS_H

// The JVMTI callbacks through which a heap dump's walks receive the VM's
// reports of roots, references and primitive values (HeapDumpObjects.cpp).
// The walks are the steps of HeapDumpState.h; the callbacks are named here
// for the tests that hand them reports a real VM seldom makes.

#include <jni.h>
#include <jvmti.h>

#include "snapshot/HeapDumpState.h"

class PrimitiveSection;

namespace heapdumpwalks {

// The user data of the walk of primitive values.
struct PrimitiveWalk {
  HeapDumpState* state;
  PrimitiveSection* section;
  // The VM reports one object's values one after another: the description
  // found for the first serves the others without a lookup each.
  jlong lastTag;
  const _ClassInfo* lastInfo;

  const _ClassInfo* describe(jlong tag) {
    if (tag != lastTag) {
      lastTag = tag;
      lastInfo = state->getClassInfo(tag);
    }
    return lastInfo;
  }
};

// User data: the HeapDumpState.
jvmtiIterationControl JNICALL heap_root_callback(jvmtiHeapRootKind rootKind, jlong classTag, jlong size,
                                                 jlong* tagPtr, void* userData);
jvmtiIterationControl JNICALL stack_reference_callback(jvmtiHeapRootKind rootKind, jlong classTag, jlong size,
                                                       jlong* tagPtr, jlong threadTag, jint depth, jmethodID method,
                                                       jint slot, void* userData);
jvmtiIterationControl JNICALL object_reference_callback(jvmtiObjectReferenceKind kind, jlong classTag, jlong size,
                                                        jlong* tagPtr, jlong referrerTag, jint referrerIndex,
                                                        void* userData);
jvmtiIterationControl JNICALL field_reference_callback(jvmtiObjectReferenceKind kind, jlong classTag, jlong size,
                                                       jlong* tagPtr, jlong referrerTag, jint referrerIndex,
                                                       void* userData);

// The field of description that a primitive value reported for fieldIndex
// fills; null when none does (a type that is not the field's is logged).
const _FieldInfo* primitiveFieldOf(HeapDumpState& state, const _ClassInfo& description, int fieldIndex,
                                   bool isStatic, jvmtiPrimitiveType type);
// Logs array elements of a type that is not primitive.
void reportPrimitiveType(HeapDumpState& state, jvmtiPrimitiveType type);
// The object index of a tag, 0 for an object this dump did not number.
int indexOf(const HeapDumpState& state, jlong tag);

// User data: a PrimitiveWalk.
jint JNICALL primitive_field_value_callback(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info,
                                            jlong classTag, jlong* tagPtr, jvalue value, jvmtiPrimitiveType type,
                                            void* userData);
jint JNICALL primitive_array_callback(jlong classTag, jlong size, jlong* tagPtr, jint count,
                                      jvmtiPrimitiveType type, const void* elements, void* userData);

}  // namespace heapdumpwalks

#endif
