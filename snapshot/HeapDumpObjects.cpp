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
// The walks. One over every tagged object writes each instance's record in
// place and keeps each array's for after them, so that all instances come
// before all arrays, each kind in heap order (when memory runs out, a walk
// over the arrays writes theirs instead). After the class records, one walk
// over what the roots reach writes the roots and class-level references in
// place and keeps the instance-field and array-element references for after
// them (again with a walk of their own when memory runs out), so that a
// reader meets every class before the references into its fields. A dump
// taken in one walk (HeapDumpOneWalk.cpp) writes the same records: the
// instance and array records from the facts its walk kept, and every
// record of the walk from the roots kept until the records before them are
// written. Every callback asks the VM to go on; what it cannot place it
// leaves out, and a report of the VM that makes no sense is logged
// (HeapDumpDiagnostics.h).

#include <jvmti.h>

#include <vector>

#include "database/DB.h"
#include "engines/KFrameStorage.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Progress.h"
#include "snapshot/FieldReferenceRecords.h"
#include "snapshot/HeapDumpAllocations.h"
#include "snapshot/HeapDumpCallbacks.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"

namespace heapdumpwalks {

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

// The name behind a string id of the live database, for a log line.
const char* nameOf(int sid) {
  DB* db = ourDB;
  StringRecord* record = db != nullptr ? db->stringTable->findRecord(sid) : nullptr;
  return record != nullptr && record->body != nullptr ? record->body : "<null>";
}

void writeObjectHeader(AbstractWriter& out, int code, int index, int classIndex, jlong size, int generation) {
  out.writeByte(code);
  out.writeOID(index);
  out.writeOID(classIndex);
  out.writeLong(size);
  out.writeInt(generation);
}

void writeObjectHeader(HeapDumpState& state, AbstractWriter& out, int code, int index, jlong classTag, jlong size,
                       jlong tag) {
  writeObjectHeader(out, code, index, indexOf(state, classTag), size, HeapDumpState::getGeneration(tag));
}

// Record 4 or 5 and, for an object recorded at allocation, its allocation
// record, to out; the allocation record is counted in *allocationRecords
// (records kept for later count only once they are written).
bool writeArrayRecord(HeapDumpState& state, AbstractWriter& out, const _ClassInfo& info, int index, jlong classTag,
                      jlong size, jlong tag, int length, int64_t* allocationRecords) {
  writeObjectHeader(state, out, info.isObjectArray ? kObjectArray : kPrimitiveArray, index, classTag, size, tag);
  out.writeInt(length);
  if (writeAllocatorRecord(state, tag, out)) (*allocationRecords)++;
  return state.setArrayFact(index, info, HeapDumpState::getGeneration(tag), size, length);
}

// Instances in place, arrays kept for after them: one walk over the tagged
// objects, in heap order.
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
    // Once memory has run out, the arrays' own walk writes them all.
    DeferredRecords* arrays = state.myArrayRecords;
    if (length >= 0 && arrays != nullptr && !arrays->failed() &&
        !writeArrayRecord(state, *arrays, *info, index, classTag, size, tag, length, &state.myKeptAllocationRecords)) {
      return JVMTI_VISIT_ABORT;
    }
    return JVMTI_VISIT_OBJECTS;
  }
  if (!state.setInstanceFact(index, *info, HeapDumpState::getGeneration(tag), size)) return JVMTI_VISIT_ABORT;
  state.myInstanceBlockBytes += info->instanceBlockSize;
  writeObjectHeader(state, state.writer, kInstance, index, classTag, size, tag);
  state.writer.writeInt(info->instanceReferenceFieldCount);
  if (writeAllocatorRecord(state, tag, state.writer)) state.myAllocationRecords++;
  return JVMTI_VISIT_OBJECTS;
}

// The arrays alone, when the walk above could not keep their records.
jint JNICALL array_callback(jlong classTag, jlong size, jlong* tagPtr, jint length, void* userData) {
  auto& state = *static_cast<HeapDumpState*>(userData);
  jlong tag = *tagPtr;
  if (tag == 0 || classTag == 0 || length < 0) return JVMTI_VISIT_OBJECTS;
  const _ClassInfo* info = state.getClassInfo(classTag);
  if (info == nullptr || !(info->isPrimitiveArray || info->isObjectArray)) return JVMTI_VISIT_OBJECTS;
  int index = indexOf(state, tag);
  if (index == 0) return JVMTI_VISIT_OBJECTS;
  bool kept = writeArrayRecord(state, state.writer, *info, index, classTag, size, tag, length,
                               &state.myAllocationRecords);
  return kept ? JVMTI_VISIT_OBJECTS : JVMTI_VISIT_ABORT;
}

void writeRoot(HeapDumpState& state, int index, int kind, int trn, int thread, int frame, int nameSid) {
  AbstractWriter& writer = *state.myRootRecords;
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
      if (state.diagnostics.wants(HeapDumpDiagnostics::kImproperRootKind)) {
        state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kImproperRootKind)) +
                              (int)rootKind);
      }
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
    if (state.diagnostics.wants(HeapDumpDiagnostics::kImproperStackRootKind)) {
      state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kImproperStackRootKind)) +
                            (int)rootKind);
    }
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

void writeReference(AbstractWriter& out, int code, int from, int to) {
  out.writeByte(code);
  out.writeOID(from);
  out.writeOID(to);
}

void writeReference(AbstractWriter& out, int code, int from, int to, int position) {
  writeReference(out, code, from, to);
  out.writeInt(position);
}

// The record of an instance-field or array-element reference: false when
// there is none to write (an index the walk's facts do not cover). Reports
// what makes no sense to reports, unless null (a second look at the same
// references).
bool fieldReferenceRecord(HeapDumpState& state, jvmtiObjectReferenceKind kind, int from, jint referrerIndex,
                          int* code, int* position, HeapDumpDiagnostics* reports) {
  if (kind == JVMTI_REFERENCE_ARRAY_ELEMENT) {
    *code = kArrayElement;
    *position = referrerIndex;
    return referrerIndex >= 0 && referrerIndex < state.getArrayLength(from);
  }
  uint64_t fact = state.getObjectInfo(from);
  if (fact == 0) return false;
  const _ClassInfo* info = state.getInstanceClass(from);
  if (info == nullptr) {
    // A field of an array, or of an object whose class was not described:
    // a fact that names no description.
    if (reports != nullptr && reports->wants(HeapDumpDiagnostics::kBadClassInfo)) {
      reports->log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kBadClassInfo)) +
                   KString::hex((long long)fact, 16) + " " +
                   KString::hex((long long)state.myMinClassInfoAddress, 16));
    }
    return false;
  }
  if (info->isJavaLangClass || info->isPrimitiveArray || referrerIndex < 0 || referrerIndex >= info->fields.size()) {
    return false;
  }
  *code = kInstanceField;
  *position = info->fields[referrerIndex]->ordinal;
  return *position >= 0 && *position < info->instanceReferenceFieldCount;
}

// During the first walk: kept for later, in the order met.
void keepFieldReference(HeapDumpState& state, jvmtiObjectReferenceKind kind, int from, int to, jint referrerIndex) {
  int code = 0;
  int position = 0;
  if (!fieldReferenceRecord(state, kind, from, referrerIndex, &code, &position, &state.diagnostics)) return;
  // Once memory has run out they only count, and a walk of their own
  // writes them all.
  state.myFieldRecords->add(code, from, to, position);
}

// Record 14: the position among the class's own static reference fields.
void writeStaticFieldReference(HeapDumpState& state, int from, int to, jlong referrerTag, jint referrerIndex) {
  const _ClassInfo* info = state.getClassInfo(referrerTag);
  if (info == nullptr) return;
  if (info->isPrimitiveArray || info->isObjectArray) {
    if (state.diagnostics.wants(HeapDumpDiagnostics::kStaticFieldOfArrayClass)) {
      state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kStaticFieldOfArrayClass)) +
                            nameOf(info->nameSid));
    }
    return;
  }
  if (referrerIndex < 0 || referrerIndex >= info->fields.size()) {
    if (state.diagnostics.wants(HeapDumpDiagnostics::kFieldIndexTooBig)) {
      state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kFieldIndexTooBig)) +
                            nameOf(info->nameSid) + " fullIndex:" + (int)referrerIndex +
                            " fields:" + info->fields.size());
    }
    return;
  }
  int position = -1;
  for (int i = info->ownFieldsStart; i <= referrerIndex; i++) {
    const _FieldInfo* field = info->fields[i];
    if (field->isStatic() && field->isReference()) position++;
  }
  writeReference(*state.myRootRecords, kStaticField, from, to, position);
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
      if (state.myFieldRecords != nullptr) keepFieldReference(state, kind, from, to, referrerIndex);
      break;
    case JVMTI_REFERENCE_CLASS:
    case JVMTI_REFERENCE_INTERFACE:
      break;
    case JVMTI_REFERENCE_CLASS_LOADER:
      writeReference(*state.myRootRecords, kClassLoader, from, to);
      break;
    case JVMTI_REFERENCE_SIGNERS:
      writeReference(*state.myRootRecords, kSigners, from, to);
      break;
    case JVMTI_REFERENCE_PROTECTION_DOMAIN:
      writeReference(*state.myRootRecords, kProtectionDomain, from, to);
      break;
    case JVMTI_REFERENCE_CONSTANT_POOL:
      writeReference(*state.myRootRecords, kConstantPool, from, to, referrerIndex);
      break;
    case JVMTI_REFERENCE_STATIC_FIELD:
      writeStaticFieldReference(state, from, to, referrerTag, referrerIndex);
      break;
    default:
      if (state.diagnostics.wants(HeapDumpDiagnostics::kImproperReferenceKind)) {
        state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kImproperReferenceKind)) +
                              (int)kind);
      }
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
  if (to != 0 && from != 0 && fieldReferenceRecord(state, kind, from, referrerIndex, &code, &position, nullptr)) {
    writeReference(state.writer, code, from, to, position);
  }
  return JVMTI_ITERATION_CONTINUE;
}

// --- primitive data ---

const _FieldInfo* primitiveFieldOf(HeapDumpState& state, const _ClassInfo& description, int fieldIndex,
                                   bool isStatic, jvmtiPrimitiveType type) {
  if (fieldIndex < 0 || fieldIndex >= description.fields.size()) return nullptr;
  const _FieldInfo& field = *description.fields[fieldIndex];
  if (field.isReference() || field.isStatic() != isStatic) return nullptr;
  if (field.type != (char)type) {
    if (state.diagnostics.wants(HeapDumpDiagnostics::kFieldTypeMismatch)) {
      state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kFieldTypeMismatch)) +
                            nameOf(description.nameSid) + " " + nameOf(field.nameSid) + " " +
                            (isStatic ? "STATIC" : "") + " expected=" + (int)field.type + " actual=" + (int)type);
    }
    return nullptr;
  }
  return &field;
}

void reportPrimitiveType(HeapDumpState& state, jvmtiPrimitiveType type) {
  if (state.diagnostics.wants(HeapDumpDiagnostics::kImproperPrimitiveType)) {
    state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kImproperPrimitiveType)) +
                          (int)type);
  }
}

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
  // Only an instance that has its record gets a piece: the pieces of
  // instances have their room reserved by the instance walk.
  if (!isStatic && state.getInstanceClass(index) != description) return JVMTI_VISIT_OBJECTS;
  const _FieldInfo* field = primitiveFieldOf(state, *description, info->field.index, isStatic, type);
  if (field == nullptr) return JVMTI_VISIT_OBJECTS;
  int blockSize = isStatic ? description->staticBlockSize : description->instanceBlockSize;
  walk.section->fieldValue(index, blockSize, field->offset, type, value);
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL primitive_array_callback(jlong, jlong, jlong* tagPtr, jint count, jvmtiPrimitiveType type,
                                      const void* elements, void* userData) {
  auto& walk = *static_cast<PrimitiveWalk*>(userData);
  HeapDumpState& state = *walk.state;
  int index = indexOf(state, *tagPtr);
  // Only an array written as primitive array gets its contents.
  if (index == 0 || elements == nullptr || !state.isPrimitiveArray(index)) return JVMTI_VISIT_OBJECTS;
  if (!walk.section->array(index, type, count, elements)) reportPrimitiveType(state, type);
  return JVMTI_VISIT_OBJECTS;
}

}  // namespace heapdumpwalks

using namespace heapdumpwalks;

bool writeAllocatorRecord(HeapDumpState& state, jlong tag, AbstractWriter& out) {
  int pure = HeapDumpState::getPureTag(tag);
  if (!state.writeAllocations || pure <= 0) return false;
  HeapDumpAllocator record;
  if (!getAllocatorRecord(pure, &record)) return false;
  out.writeByte(kAllocation);
  out.writeOID(record.objectIndex);
  out.writeInt(record.trn);
  out.writeInt(record.frame);
  return true;
}

void writeObjectRecords(HeapDumpState& state) {
  DeferredRecords arrays(state.deferredRecordLimit);
  state.myArrayRecords = &arrays;
  state.myKeptAllocationRecords = 0;
  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_iteration_callback = object_callback;
  bool walked = state.check(heapTagSpace()->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &state),
                            "the walk of instances and arrays");
  state.myArrayRecords = nullptr;
  if (!walked) return;
  if (!arrays.failed()) {
    arrays.writeTo(state.writer);
    state.myAllocationRecords += state.myKeptAllocationRecords;
    return;
  }
  jvmtiHeapCallbacks arrayCallbacks = {};
  arrayCallbacks.heap_iteration_callback = array_callback;
  state.check(heapTagSpace()->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &arrayCallbacks, &state),
              "the walk of arrays");
}

void writeReferences(HeapDumpState& state, Progress& progress) {
  FieldReferenceRecords fieldRecords(state.deferredRecordLimit);
  state.myFieldRecords = &fieldRecords;
  state.myRootRecords = &state.writer;
  bool walked = state.check(heapTagSpace()->IterateOverReachableObjects(heap_root_callback, stack_reference_callback,
                                                                  object_reference_callback, &state),
                            "the walk of roots and references");
  state.myFieldRecords = nullptr;
  if (!walked) return;
  progress.report(40);
  if (!fieldRecords.failed()) {
    fieldRecords.writeTo(state.writer);
    return;
  }
  state.check(heapTagSpace()->IterateOverReachableObjects(continue_root_callback, continue_stack_callback,
                                                    field_reference_callback, &state),
              "the walk of field references");
}

void writePrimitiveData(HeapDumpState& state, Progress& progress) {
  PrimitiveSection section(state.writer, state.getObjectCount());
  if (!section.allocated()) {
    state.fail("out of memory for the primitive offsets");
    return;
  }
  // Instance and class pieces come first, array pieces after them. One
  // walk meets them mixed: the arrays' pieces go behind room for all the
  // others, which is at most one block per instance written and one static
  // block per class.
  int64_t room = state.myInstanceBlockBytes;
  for (auto it = state.myClassInfos.iterator(); it.hasNext();) room += (*it.next().value)->staticBlockSize;
  section.begin(room);
  progress.report(46);
  PrimitiveWalk walk = {&state, &section, 0, nullptr};
  jvmtiHeapCallbacks callbacks = {};
  callbacks.primitive_field_callback = primitive_field_value_callback;
  callbacks.array_primitive_value_callback = primitive_array_callback;
  state.check(heapTagSpace()->IterateThroughHeap(JVMTI_HEAP_FILTER_UNTAGGED, nullptr, &callbacks, &walk),
              "the walk of primitive values");
  progress.report(50);
  int64_t expected = 0;
  int64_t actual = section.end(&progress, &expected);
  if (actual > expected && state.diagnostics.wants(HeapDumpDiagnostics::kBlockSizeMismatch)) {
    state.diagnostics.log(KString(HeapDumpDiagnostics::prefix(HeapDumpDiagnostics::kBlockSizeMismatch)) +
                          "actualCount=" + (long long)actual + " expected=" + (long long)expected +
                          " diff=" + (long long)(actual - expected));
  }
}

// --- the records of a dump taken in one walk (HeapDumpOneWalk.cpp) ---

int64_t writeRecordsOfFacts(HeapDumpState& state, AbstractWriter& out, const std::vector<int>& classIndexes,
                            const std::vector<int32_t>& recordedTags) {
  const ObjectFacts& facts = state.facts();
  int count = state.getObjectCount();
  int64_t allocationRecords = 0;
  // All instances, then all arrays, each in index order (the order of the
  // heap): the records a walk over the heap would write in place and keep
  // for after them.
  for (bool arrays : {false, true}) {
    size_t recorded = 0;
    for (int index = 1; index <= count; index++) {
      uint64_t fact = facts.get(index);
      if (fact == 0) continue;
      int32_t pureTag = (fact & ObjectFacts::kAllocated) != 0 ? recordedTags[recorded++] : 0;
      if (((fact & ObjectFacts::kArray) != 0) != arrays) continue;
      const ObjectFacts::Kind& kind = facts.kind(ObjectFacts::kindOfFact(fact));
      const _ClassInfo& info = *state.classAt(kind.classOrdinal);
      int classIndex = classIndexes[(size_t)kind.classOrdinal];
      int code = !arrays ? kInstance : info.isObjectArray ? kObjectArray : kPrimitiveArray;
      int last = arrays ? ObjectFacts::lengthOfFact(fact) : info.instanceReferenceFieldCount;
      // Millions of records: the bytes of one go in with one room check.
      unsigned char* claimed = out.isThirtyTwoBitOIDs() ? out.claim(kObjectRecordBytes) : nullptr;
      if (claimed != nullptr) {
        claimed[0] = (unsigned char)code;
        ClaimedBytes bytes(claimed + 1);
        bytes.writeInt(index);
        bytes.writeInt(classIndex);
        bytes.writeLong(kind.size);
        bytes.writeInt(kind.generation);
        bytes.writeInt(last);
      } else {
        writeObjectHeader(out, code, index, classIndex, kind.size, kind.generation);
        out.writeInt(last);
      }
      if (pureTag > 0) {
        // Its record held the index since the walk; the pool keeps the
        // record of a living object, so the record is there still, but the
        // size of what the walk announced must hold either way.
        HeapDumpAllocator record = {0, 0, index};
        getAllocatorRecord(pureTag, &record);
        out.writeByte(kAllocation);
        out.writeOID(record.objectIndex);
        out.writeInt(record.trn);
        out.writeInt(record.frame);
        allocationRecords++;
      }
    }
  }
  return allocationRecords;
}

bool keepReferences(HeapDumpState& state, DeferredRecords& roots, FieldReferenceRecords& fields) {
  state.myRootRecords = &roots;
  state.myFieldRecords = &fields;
  bool walked = state.check(heapTagSpace()->IterateOverReachableObjects(heap_root_callback, stack_reference_callback,
                                                                  object_reference_callback, &state),
                            "the walk of roots and references");
  state.myRootRecords = nullptr;
  state.myFieldRecords = nullptr;
  roots.flush();
  return walked;
}

void writeKeptReferences(HeapDumpState& state, DeferredRecords& roots, FieldReferenceRecords& fields) {
  SnapshotWriter& writer = state.writer;
  // What could not be kept is walked again, and must come out as large as
  // the first walk made it: the data behind these records are in place.
  auto walkAgain = [&](int64_t bytes, const char* what, jvmtiHeapRootCallback rootCallback,
                       jvmtiStackReferenceCallback stackCallback, jvmtiObjectReferenceCallback referenceCallback) {
    int64_t start = writer.position();
    state.myRootRecords = &writer;
    bool walked = state.check(
        heapTagSpace()->IterateOverReachableObjects(rootCallback, stackCallback, referenceCallback, &state), what);
    state.myRootRecords = nullptr;
    if (walked && start >= 0 && writer.getError() == nullptr && writer.position() - start != bytes) {
      state.fail(KString(what) + " gave other records than the walk before it");
    }
  };
  if (!roots.failed()) {
    roots.writeTo(writer);
  } else {
    // Without a place for field references the walk writes none.
    walkAgain(roots.getWrittenBytes(), "the walk of roots", heap_root_callback, stack_reference_callback,
              object_reference_callback);
  }
  if (state.failed()) return;
  if (!fields.failed()) {
    fields.writeTo(writer);
  } else {
    walkAgain(fields.getWrittenBytes(), "the walk of field references", continue_root_callback,
              continue_stack_callback, field_reference_callback);
  }
}
