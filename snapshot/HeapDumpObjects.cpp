// Object, root and reference records of a heap dump, and its primitive data.
//
// Record code and fields, in file order (ids are object numbers; ints are
// 4 bytes, sizes 8):
//   3   an instance: its id, its class's id, size, generation, and how many
//       instance reference fields its class has
//   4   an object array: its id, class id, size, generation, element count
//   5   a primitive array: laid out like 4
//   8   who allocated it: object id, thread record, call-tree frame
//   43  a root ('+'): object id, root kind, thread record, thread object id,
//       frame, name id of the local variable
//   9   a field reference: holder id, target id, which of the class's
//       instance reference fields (by ordinal)
//   10  an array slot: array id, element id, slot index
//   11  defining loader: class id, loader id
//   12  signers: class id, signers id
//   13  protection domain: class id, domain id
//   14  a static reference: class id, target id, position among the class's
//       own static reference fields (-1 when inherited)
//   15  a constant-pool reference: class id, target id, pool index
//
// Root kinds: 2 JNI global, 64 monitor, 8 stack local, 4 JNI local, 32
// thread, 1 other; system classes write no root. Stack and JNI locals carry
// the thread's running number, its object and the call-tree frame of the
// reporting method; a thread root carries itself as thread.
//
// The walks: one over every tagged object (records 3, 4 and 5, in heap
// order), then, after the class records, two walks over what the roots
// reach: the first
// writes roots and class-level references, the second instance-field and
// array-element references, so that a reader meets every class before the
// references into its fields. Every callback asks the VM to go on; what it
// cannot place it leaves out.

#include <jvmti.h>

#include "engines/KFrameStorage.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/Progress.h"
#include "snapshot/HeapDumpAllocations.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"

namespace {

enum RecordCode {
  kInstance = 3,
  kObjectArray = 4,
  kPrimitiveArray = 5,
  kAllocation = 8,
  kInstanceField = 9,
  kArrayElement = 10,
  kClassLoader = 11,
  kSigners = 12,
  kProtectionDomain = 13,
  kStaticField = 14,
  kConstantPool = 15,
  kRoot = 43,
};

enum RootKind {
  kRootOther = 1,
  kRootJNIGlobal = 2,
  kRootJNILocal = 4,
  kRootStackLocal = 8,
  kRootThread = 32,
  kRootMonitor = 64,
};

// The object index of a tag, 0 for an object this dump did not number.
int indexOf(const HeapDumpState& state, jlong tag) {
  int index = state.getObjectIndexOfTag(tag);
  return index <= state.getObjectCount() ? index : 0;
}

void writeObjectHeader(HeapDumpState& state, int code, int index, jlong classTag, jlong size, jlong tag) {
  SnapshotWriter& writer = state.writer;
  writer.writeByte(code);
  writer.writeOID(index);
  writer.writeOID(indexOf(state, classTag));
  writer.writeLong(size);
  writer.writeInt(HeapDumpState::getGeneration(tag));
}

// Instances and arrays in one walk over the tagged objects, in heap order.
jint JNICALL object_callback(jlong classTag, jlong size, jlong* tagPtr, jint length, void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  jlong tag = *tagPtr;
  if (tag == 0) return JVMTI_VISIT_OBJECTS;
  const _ClassInfo* info = state.getClassInfo(classTag);
  if (info == nullptr) {
    state.mySkippedInstances++;
    return JVMTI_VISIT_OBJECTS;
  }
  if (info->isJavaLangClass) {
    state.myClassObjectTags.add(tag);
    return JVMTI_VISIT_OBJECTS;
  }
  int index = indexOf(state, tag);
  if (index == 0) return JVMTI_VISIT_OBJECTS;
  if (info->isPrimitiveArray || info->isObjectArray) {
    if (length < 0) return JVMTI_VISIT_OBJECTS;
    writeObjectHeader(state, info->isObjectArray ? kObjectArray : kPrimitiveArray, index, classTag, size, tag);
    state.writer.writeInt(length);
    state.setArrayLength(index, length);
  } else {
    state.setInstanceClass(index, info);
    writeObjectHeader(state, kInstance, index, classTag, size, tag);
    state.writer.writeInt(info->instanceReferenceFieldCount);
  }
  writeAllocatorRecord(state, tag);
  return JVMTI_VISIT_OBJECTS;
}

void writeRoot(HeapDumpState& state, int index, int kind, int trn, int thread, int frame, int nameSid) {
  SnapshotWriter& writer = state.writer;
  writer.writeByte(kRoot);
  writer.writeOID(index);
  writer.writeInt(kind);
  writer.writeInt(trn);
  writer.writeOID(thread);
  writer.writeInt(frame);
  writer.writeInt(nameSid);
}

jvmtiIterationControl JNICALL heap_root_callback(jvmtiHeapRootKind rootKind, jlong, jlong, jlong* tagPtr,
                                                 void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  int index = indexOf(state, *tagPtr);
  if (index == 0) return JVMTI_ITERATION_CONTINUE;
  switch (rootKind) {
    case JVMTI_HEAP_ROOT_JNI_GLOBAL:
      writeRoot(state, index, kRootJNIGlobal, 0, 0, 0, 0);
      break;
    case JVMTI_HEAP_ROOT_SYSTEM_CLASS:
      break;
    case JVMTI_HEAP_ROOT_MONITOR:
      writeRoot(state, index, kRootMonitor, 0, 0, 0, 0);
      break;
    case JVMTI_HEAP_ROOT_THREAD: {
      const ThreadAndFrame* entry = state.myThreadFrames.getPtr(*tagPtr);
      writeRoot(state, index, kRootThread, entry != nullptr ? entry->trn : 0, index, 0, 0);
      break;
    }
    case JVMTI_HEAP_ROOT_OTHER:
      writeRoot(state, index, kRootOther, 0, 0, 0, 0);
      break;
    default:
      state.myImproperKinds++;
      break;
  }
  return JVMTI_ITERATION_CONTINUE;
}

// The name of the local in slot of method at location; 0 when the method has
// no table or no entry covers both. Without a location (the frame is not the
// one the stacks showed), a slot that only one entry uses still names it.
int localName(HeapDumpState& state, jmethodID method, int slot, jlocation location) {
  KVector<StackLocal*>* locals = state.myStackLocals.get(method);
  if (locals == nullptr) return 0;
  int found = 0;
  int matches = 0;
  for (int i = 0; i < locals->size(); i++) {
    const StackLocal& local = *locals->get(i);
    if (local.mySlot != slot) continue;
    if (location >= 0) {
      // The local-variable table's range ends inclusively at start + length.
      if (location >= local.myStart && location <= local.myStart + local.myLength) return local.myNameSid;
      continue;
    }
    found = local.myNameSid;
    matches++;
  }
  return matches == 1 ? found : 0;
}

jvmtiIterationControl JNICALL stack_reference_callback(jvmtiHeapRootKind rootKind, jlong, jlong, jlong* tagPtr,
                                                       jlong threadTag, jint depth, jmethodID method, jint slot,
                                                       void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  int index = indexOf(state, *tagPtr);
  if (index == 0) return JVMTI_ITERATION_CONTINUE;
  if (rootKind != JVMTI_HEAP_ROOT_STACK_LOCAL && rootKind != JVMTI_HEAP_ROOT_JNI_LOCAL) {
    state.myImproperKinds++;
    return JVMTI_ITERATION_CONTINUE;
  }
  const ThreadAndFrame* entry = state.myThreadFrames.getPtr(threadTag);
  int trn = entry != nullptr ? entry->trn : 0;
  int frame = 0;
  jlocation location = -1;
  if (trn != 0 && entry->frame > 0) {
    frame = entry->frame;
    for (int i = 0; i < depth && frame > 0; i++) frame = ourFrameStorage.getParent(frame);
    if (frame < 0) frame = 0;
  }
  if (entry != nullptr && depth >= 0 && depth < entry->frameCount && entry->frames[depth].method == method) {
    location = entry->frames[depth].location;
  }
  int nameSid = method != nullptr ? localName(state, method, slot, location) : 0;
  writeRoot(state, index, rootKind == JVMTI_HEAP_ROOT_STACK_LOCAL ? kRootStackLocal : kRootJNILocal, trn,
            indexOf(state, threadTag), frame, nameSid);
  return JVMTI_ITERATION_CONTINUE;
}

void writeReference(HeapDumpState& state, int code, int from, int to) {
  state.writer.writeByte(code);
  state.writer.writeOID(from);
  state.writer.writeOID(to);
}

void writeReference(HeapDumpState& state, int code, int from, int to, int position) {
  writeReference(state, code, from, to);
  state.writer.writeInt(position);
}

// The record of an instance-field or array-element reference: false when
// there is none to write (an index the walk's facts do not cover).
bool fieldReferenceRecord(HeapDumpState& state, jvmtiObjectReferenceKind kind, int from, jint referrerIndex,
                          int* code, int* position) {
  if (kind == JVMTI_REFERENCE_ARRAY_ELEMENT) {
    *code = kArrayElement;
    *position = referrerIndex;
    return referrerIndex >= 0 && referrerIndex < state.getArrayLength(from);
  }
  const _ClassInfo* info = state.getInstanceClass(from);
  if (info == nullptr || info->isJavaLangClass || info->isPrimitiveArray || referrerIndex < 0 ||
      referrerIndex >= info->fields.size()) {
    return false;
  }
  *code = kInstanceField;
  *position = info->fields[referrerIndex]->ordinal;
  return *position >= 0 && *position < info->instanceReferenceFieldCount;
}

// During the first walk: kept for later, in the order met.
void bufferFieldReference(HeapDumpState& state, jvmtiObjectReferenceKind kind, int from, int to,
                          jint referrerIndex) {
  int code = 0;
  int position = 0;
  if (!fieldReferenceRecord(state, kind, from, referrerIndex, &code, &position)) return;
  unsigned char* p = state.myFieldRecords->claim(13);
  if (p == nullptr) return;  // out of memory: the second walk writes them
  p[0] = (unsigned char)code;
  AbstractWriter::putInt(p + 1, from);
  AbstractWriter::putInt(p + 5, to);
  AbstractWriter::putInt(p + 9, position);
}

jvmtiIterationControl JNICALL object_reference_callback(jvmtiObjectReferenceKind kind, jlong classTag, jlong,
                                                        jlong* tagPtr, jlong referrerTag, jint referrerIndex,
                                                        void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  if (classTag == 0 || *tagPtr == 0 || referrerTag == 0) return JVMTI_ITERATION_CONTINUE;
  int to = indexOf(state, *tagPtr);
  int from = indexOf(state, referrerTag);
  if (to == 0 || from == 0) return JVMTI_ITERATION_CONTINUE;
  switch (kind) {
    case JVMTI_REFERENCE_FIELD:
    case JVMTI_REFERENCE_ARRAY_ELEMENT:
      if (state.myFieldRecords != nullptr) bufferFieldReference(state, kind, from, to, referrerIndex);
      break;
    case JVMTI_REFERENCE_CLASS:
    case JVMTI_REFERENCE_INTERFACE:
      break;
    case JVMTI_REFERENCE_CLASS_LOADER:
      writeReference(state, kClassLoader, from, to);
      break;
    case JVMTI_REFERENCE_SIGNERS:
      writeReference(state, kSigners, from, to);
      break;
    case JVMTI_REFERENCE_PROTECTION_DOMAIN:
      writeReference(state, kProtectionDomain, from, to);
      break;
    case JVMTI_REFERENCE_CONSTANT_POOL:
      writeReference(state, kConstantPool, from, to, referrerIndex);
      break;
    case JVMTI_REFERENCE_STATIC_FIELD: {
      const _ClassInfo* info = state.getClassInfo(referrerTag);
      if (info == nullptr || info->isPrimitiveArray || info->isObjectArray || referrerIndex < 0 ||
          referrerIndex >= info->fields.size()) {
        state.myImproperKinds++;
        break;
      }
      int position = -1;
      for (int i = info->ownFieldsStart; i <= referrerIndex; i++) {
        const _FieldInfo* field = info->fields[i];
        if (field->isStatic() && field->isReference()) position++;
      }
      writeReference(state, kStaticField, from, to, position);
      break;
    }
    default:
      state.myImproperKinds++;
      break;
  }
  return JVMTI_ITERATION_CONTINUE;
}

jvmtiIterationControl JNICALL continue_root_callback(jvmtiHeapRootKind, jlong, jlong, jlong*, void*) {
  return JVMTI_ITERATION_CONTINUE;
}

jvmtiIterationControl JNICALL continue_stack_callback(jvmtiHeapRootKind, jlong, jlong, jlong*, jlong, jint,
                                                      jmethodID, jint, void*) {
  return JVMTI_ITERATION_CONTINUE;
}

jvmtiIterationControl JNICALL field_reference_callback(jvmtiObjectReferenceKind kind, jlong classTag, jlong,
                                                       jlong* tagPtr, jlong referrerTag, jint referrerIndex,
                                                       void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  if ((kind != JVMTI_REFERENCE_FIELD && kind != JVMTI_REFERENCE_ARRAY_ELEMENT) || classTag == 0 || *tagPtr == 0 ||
      referrerTag == 0) {
    return JVMTI_ITERATION_CONTINUE;
  }
  int to = indexOf(state, *tagPtr);
  int from = indexOf(state, referrerTag);
  int code = 0;
  int position = 0;
  if (to != 0 && from != 0 && fieldReferenceRecord(state, kind, from, referrerIndex, &code, &position)) {
    writeReference(state, code, from, to, position);
  }
  return JVMTI_ITERATION_CONTINUE;
}

// --- primitive data ---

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

jint JNICALL primitive_field_value_callback(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info,
                                            jlong classTag, jlong* tagPtr, jvalue value, jvmtiPrimitiveType type,
                                            void* userData) {
  auto& walk = *static_cast<PrimitiveWalk*>(userData);
  HeapDumpState& state = *walk.state;
  int index = indexOf(state, *tagPtr);
  if (index == 0 || info == nullptr) return JVMTI_VISIT_OBJECTS;
  bool isStatic = kind != JVMTI_HEAP_REFERENCE_FIELD;
  // A class object's statics belong to the class it stands for; its own
  // fields as an instance of java.lang.Class are not written.
  const _ClassInfo* description = walk.describe(isStatic ? *tagPtr : classTag);
  if (description == nullptr || (!isStatic && description->isJavaLangClass)) return JVMTI_VISIT_OBJECTS;
  int fieldIndex = info->field.index;
  if (fieldIndex < 0 || fieldIndex >= description->fields.size()) return JVMTI_VISIT_OBJECTS;
  const _FieldInfo& field = *description->fields[fieldIndex];
  if (field.isReference() || field.isStatic() != isStatic) return JVMTI_VISIT_OBJECTS;
  if (field.type != (char)type) {
    state.myImproperKinds++;
    return JVMTI_VISIT_OBJECTS;
  }
  int blockSize = isStatic ? description->staticBlockSize : description->instanceBlockSize;
  walk.section->fieldValue(index, blockSize, field.offset, type, value);
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL primitive_array_callback(jlong, jlong, jlong* tagPtr, jint count, jvmtiPrimitiveType type,
                                      const void* elements, void* userData) {
  auto& walk = *static_cast<PrimitiveWalk*>(userData);
  int index = indexOf(*walk.state, *tagPtr);
  if (index == 0 || elements == nullptr) return JVMTI_VISIT_OBJECTS;
  if (!walk.section->array(index, type, count, elements)) walk.state->myImproperKinds++;
  return JVMTI_VISIT_OBJECTS;
}

}  // namespace

void writeAllocatorRecord(HeapDumpState& state, jlong tag) {
  int pure = HeapDumpState::getPureTag(tag);
  if (!state.writeAllocations || pure <= 0) return;
  HeapDumpAllocator record;
  if (!getAllocatorRecord(pure, &record)) return;
  state.writer.writeByte(kAllocation);
  state.writer.writeOID(record.objectIndex);
  state.writer.writeInt(record.trn);
  state.writer.writeInt(record.frame);
  state.myAllocationRecords++;
}

void writeObjectRecords(HeapDumpState& state) {
  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_iteration_callback = object_callback;
  state.check(ourJVMTI->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &state),
              "the walk of instances and arrays");
}

void writeReferences(HeapDumpState& state, Progress& progress) {
  // Field and element references go after all roots and class references,
  // but the walk meets them together: they wait in memory (13 bytes each)
  // and follow the walk's other records in the order met. Only when memory
  // runs out does a second walk write them instead.
  RecordBuffer fieldRecords;
  state.myFieldRecords = &fieldRecords;
  bool walked = state.check(ourJVMTI->IterateOverReachableObjects(heap_root_callback, stack_reference_callback,
                                                                  object_reference_callback, &state),
                            "the walk of roots and references");
  state.myFieldRecords = nullptr;
  if (!walked) return;
  progress.report(40);
  if (!fieldRecords.failed()) {
    fieldRecords.writeTo(state.writer);
    return;
  }
  state.check(ourJVMTI->IterateOverReachableObjects(continue_root_callback, continue_stack_callback,
                                                    field_reference_callback, &state),
              "the walk of field references");
}

void writePrimitiveData(HeapDumpState& state, Progress& progress) {
  PrimitiveSection section(state.writer, state.getObjectCount());
  if (!section.allocated()) {
    state.fail("out of memory for the primitive offsets");
    return;
  }
  section.begin();
  progress.report(46);
  PrimitiveWalk walk = {&state, &section, 0, nullptr};
  // Field values and array contents in one walk: the pieces follow heap
  // order, and the offset table tells where each one is.
  jvmtiHeapCallbacks callbacks = {};
  callbacks.primitive_field_callback = primitive_field_value_callback;
  callbacks.array_primitive_value_callback = primitive_array_callback;
  state.check(ourJVMTI->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &walk),
              "the walk of primitive values");
  progress.report(50);
  section.end(&progress);
}
