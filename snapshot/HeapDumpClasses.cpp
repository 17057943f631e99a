// Class descriptions of a heap dump and its class records.
//
// Class record (code 40, '('):
//   int32 class name id | OID class | OID superclass (0: none) | int64 size
//   | int32 generation | 8 zero bytes | int32 k, k OIDs of the directly
//   implemented interfaces | static reference fields | instance reference
//   fields | static primitive fields | instance primitive fields
// Each field list starts with its length as an int; a reference field is
// then its name id and modifiers (two ints), a primitive field its name id
// and one byte naming its type. Static lists hold the class's own fields, instance
// lists the whole field list (inherited first), so entry i of the instance
// reference list is the field of ordinal i. VMs whose primitive values are
// not written write both primitive lists as a bare 0.
//
// Primitive blocks: a class's instance block holds its instance primitive
// fields in list order, each at the next byte with its natural size and no
// padding; its static block the same for its own static primitive fields.

#include <jvmti.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KSet.h"
#include "foundation/TextUtils.h"
#include "snapshot/HeapDumpAllocations.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"

namespace {

constexpr int kClassRecord = 40;

// The class's status, not prepared when the VM no longer answers (a VM
// shutting down reports wrong phase).
jint classStatus(HeapDumpState& state, jclass klass) {
  jint status = 0;
  jvmtiError error = ourJVMTI->GetClassStatus(klass, &status);
  if (error == JVMTI_ERROR_WRONG_PHASE) return 0;
  state.check(error, "reading a class status");
  return status;
}

bool isInterface(HeapDumpState& state, jclass klass) {
  jboolean result = JNI_FALSE;
  state.check(ourJVMTI->IsInterface(klass, &result), "asking for an interface");
  return result == JNI_TRUE;
}

void addClassFields(HeapDumpState& state, _ClassInfo& info, jclass klass, KSet<jlong>& processed);

void addSuperclassFields(HeapDumpState& state, _ClassInfo& info, jclass klass, KSet<jlong>& processed) {
  if (isInterface(state, klass) || state.failed()) return;
  jclass super = state.jni->GetSuperclass(klass);
  if (super == nullptr) return;
  addClassFields(state, info, super, processed);
  state.jni->DeleteLocalRef(super);
}

// Appends the fields of klass and of everything it inherits from, each class
// once. Recursion depth is the depth of the class hierarchy, which the VM
// bounds.
void addClassFields(HeapDumpState& state, _ClassInfo& info, jclass klass, KSet<jlong>& processed) {
  jboolean isArray = JNI_FALSE;
  if (!state.check(ourJVMTI->IsArrayClass(klass, &isArray), "asking for an array class") || isArray) return;
  if ((classStatus(state, klass) & JVMTI_CLASS_STATUS_PREPARED) == 0 && !ourIsJRockit) return;
  jlong key = 0;
  if (!state.check(heapTagSpace()->GetTag(klass, &key), "reading a class tag")) return;
  if (key == 0) {
    state.fail("a class without a tag met while describing fields");
    return;
  }
  if (processed.contains(key)) return;

  if (ourIsIBM) addSuperclassFields(state, info, klass, processed);
  {
    jint count = 0;
    KJVMTIMemory<jclass> interfaces;
    if (ourJVMTI->GetImplementedInterfaces(klass, &count, interfaces.receive()) != JVMTI_ERROR_NONE) return;
    for (int i = 0; i < count; i++) {
      if (!state.failed()) addClassFields(state, info, interfaces.get()[i], processed);
      state.jni->DeleteLocalRef(interfaces.get()[i]);
    }
  }
  if (!ourIsIBM) addSuperclassFields(state, info, klass, processed);
  if (state.failed()) return;
  processed.add(key);

  jint count = 0;
  KJVMTIMemory<jfieldID> fields;
  if (ourJVMTI->GetClassFields(klass, &count, fields.receive()) != JVMTI_ERROR_NONE) return;
  info.ownFieldsStart = info.fields.size();
  info.staticBlockSize = 0;
  StringPool* strings = ourDB->stringPool;
  for (int i = 0; i < count; i++) {
    KJVMTIMemory<char> name;
    KJVMTIMemory<char> signature;
    jint modifiers = 0;
    if (!state.check(ourJVMTI->GetFieldName(klass, fields.get()[i], name.receive(), signature.receive(), nullptr),
                     "reading a field name") ||
        !state.check(ourJVMTI->GetFieldModifiers(klass, fields.get()[i], &modifiers), "reading field modifiers")) {
      return;
    }
    char letter = signature.get() != nullptr ? signature.get()[0] : 'L';
    int size = PrimitiveSection::primitiveTypeSize(letter);
    auto* field = new _FieldInfo();
    field->ordinal = -1;
    field->type = size == 0 ? 0 : letter;
    field->modifiers = modifiers;
    field->nameSid = strings->getDBIndex(name.get() != nullptr ? name.get() : "", true);
    if (field->isStatic()) {
      field->offset = info.staticBlockSize;
      info.staticBlockSize += size;
    } else {
      field->offset = info.instanceBlockSize;
      info.instanceBlockSize += size;
    }
    info.fields.add(field);
  }
}

bool isPrimitiveLetter(char c) { return c != 0 && std::strchr("BCDFIJSZ", c) != nullptr; }

// Classes whose instances the VM makes to fill unused heap space (the
// tail of a thread's allocation buffer, a gap left by the collector): not
// objects of the program. The array class is laid out as an int array
// although its name says otherwise, so its instances would come with
// primitive contents. The JVMs before these classes fill with plain int
// arrays and objects, which cannot be told from the program's own.
const char* const kFillerClassSignatures[] = {"[Ljdk/internal/vm/FillerElement;", "Ljdk/internal/vm/FillerObject;"};
static_assert(sizeof(kFillerClassSignatures) / sizeof(kFillerClassSignatures[0]) == HeapDumpState::kFillerClasses,
              "a tag per filler class");

}  // namespace

bool isFillerClassSignature(const char* signature) {
  for (const char* filler : kFillerClassSignatures) {
    if (std::strcmp(signature, filler) == 0) return true;
  }
  return false;
}

_ClassInfo* describeClass(HeapDumpState& state, jclass klass) {
  std::unique_ptr<_ClassInfo> info(new _ClassInfo());
  {
    KJVMTIMemory<char> signature;
    if (!state.check(ourJVMTI->GetClassSignature(klass, signature.receive(), nullptr), "reading a class signature"))
      return nullptr;
    const char* sig = signature.get() != nullptr ? signature.get() : "";
    if (sig[0] == '[') {
      info->isPrimitiveArray = isPrimitiveLetter(sig[1]) && sig[2] == 0;
      info->isObjectArray = !info->isPrimitiveArray;
      if (info->isPrimitiveArray) info->elementType = sig[1];
    }
    info->isJavaLangClass = std::strcmp(sig, "Ljava/lang/Class;") == 0;
    info->isFiller = isFillerClassSignature(sig);
    char* name = classSignature2fqName(sig);
    info->nameSid = ourDB->stringPool->getDBIndex(name, true);
    delete[] name;
  }
  jclass super = state.jni->GetSuperclass(klass);
  if (super != nullptr) {
    state.check(heapTagSpace()->GetTag(super, &info->superTag), "reading a class tag");
    state.jni->DeleteLocalRef(super);
  }
  {
    KSet<jlong> processed(20);
    addClassFields(state, *info, klass, processed);
  }
  if (state.failed()) return nullptr;
  if ((classStatus(state, klass) & JVMTI_CLASS_STATUS_PREPARED) != 0) {
    jint count = 0;
    KJVMTIMemory<jclass> interfaces;
    if (!state.check(ourJVMTI->GetImplementedInterfaces(klass, &count, interfaces.receive()),
                     "listing a class's interfaces"))
      return nullptr;
    for (int i = 0; i < count; i++) {
      jlong tag = 0;
      state.check(heapTagSpace()->GetTag(interfaces.get()[i], &tag), "reading a class tag");
      if (tag != 0) info->interfaces.add(tag);
      state.jni->DeleteLocalRef(interfaces.get()[i]);
    }
  }
  if (!state.check(ourJVMTI->GetObjectSize(klass, &info->size), "reading a class's size")) return nullptr;
  for (int i = 0; i < info->fields.size(); i++) {
    _FieldInfo* field = info->fields[i];
    if (field->isStatic()) continue;
    field->ordinal = field->isReference() ? info->instanceReferenceFieldCount++ : info->instancePrimitiveFieldCount++;
  }
  if (info->instancePrimitiveFieldCount > 0) {
    try {
      info->instanceValueSlots.assign((size_t)info->fields.size(), -1);
    } catch (const std::bad_alloc&) {
      state.fail("out of memory for the class descriptions");
      return nullptr;
    }
    for (int i = 0; i < info->fields.size(); i++) {
      const _FieldInfo& field = *info->fields[i];
      if (!field.isStatic() && !field.isReference()) {
        info->instanceValueSlots[(size_t)i] = _ClassInfo::valueSlot(field.offset, field.type);
      }
    }
  }
  return info.release();
}

namespace {

// Describes klass and keeps the description under tag.
void putClassInfo(HeapDumpState& state, jclass klass, jlong tag) {
  _ClassInfo* info = describeClass(state, klass);
  if (info == nullptr || !state.addClass(info)) return;
  state.myClassInfos.put(tag, info);
}

template <typename Keep>
void writeFieldList(AbstractWriter& writer, const _ClassInfo& info, int from, bool primitive, Keep keep) {
  int n = 0;
  for (int i = from; i < info.fields.size(); i++) {
    if (keep(*info.fields[i])) n++;
  }
  // The count is known before the entries: written directly instead of
  // patched afterwards, which gives the same bytes without a seek per list.
  writer.writeInt(n);
  for (int i = from; i < info.fields.size(); i++) {
    const _FieldInfo& field = *info.fields[i];
    if (!keep(field)) continue;
    writer.writeInt(field.nameSid);
    if (primitive) {
      writer.writeByte(field.type);
    } else {
      writer.writeInt(field.modifiers);
    }
  }
}

}  // namespace

void buildClassInfos(HeapDumpState& state, jclass* classes, int count) {
  for (int i = 0; i < count && !state.failed(); i++) {
    jlong tag = 0;
    if (!state.check(heapTagSpace()->GetTag(classes[i], &tag), "reading a class tag")) return;
    if (HeapDumpState::getPureTag(tag) == 0) {
      state.fail("a loaded class without an index");
      return;
    }
    JNILocalFrame frame(state.jni, JNILocalFrame::kSpare);
    putClassInfo(state, classes[i], tag);
  }
}

void putLateClassInfos(HeapDumpState& state, KVector<jlong>& tags, KVector<_ClassInfo*>& infos) {
  // By index: the order in which the VM hands the class objects over
  // follows its tag table, which differs from run to run.
  std::vector<std::pair<int, int>> order;
  order.reserve((size_t)tags.size());
  for (int i = 0; i < tags.size(); i++) order.emplace_back(state.getObjectIndexOfTag(tags[i]), i);
  std::sort(order.begin(), order.end());
  for (const auto& entry : order) state.myClassInfos.put(tags[entry.second], infos[entry.second]);
}

void describeLateClasses(HeapDumpState& state) {
  KVector<jlong> missing(10);
  for (int i = 0; i < state.myClassObjectTags.size(); i++) {
    jlong tag = state.myClassObjectTags[i];
    if (!state.myClassInfos.containsKey(tag) && missing.find(tag) < 0) missing.add(tag);
  }
  if (missing.empty()) return;
  // One query for all of them: the VM goes through its whole tag table for
  // each. The frame has room for one reference per tag before the VM makes
  // them (the JNI checks count them at the next call).
  JNILocalFrame frame(state.jni, missing.size() + JNILocalFrame::kSpare);
  jint found = 0;
  KJVMTIMemory<jobject> objects;
  KJVMTIMemory<jlong> tags;
  if (!state.check(heapTagSpace()->GetObjectsWithTags(missing.size(), missing.data(), &found, objects.receive(),
                                                tags.receive()),
                   "finding class objects"))
    return;
  frame.ensure(found);
  // A class object that went away since the walk leaves nothing to describe.
  KVector<jlong> lateTags(found > 0 ? found : 1);
  KVector<_ClassInfo*> lateInfos(found > 0 ? found : 1);
  for (int i = 0; i < found && !state.failed(); i++) {
    JNILocalFrame classFrame(state.jni, JNILocalFrame::kSpare);
    _ClassInfo* info = describeClass(state, static_cast<jclass>(objects.get()[i]));
    if (info == nullptr || !state.addClass(info)) return;
    lateTags.add(tags.get()[i]);
    lateInfos.add(info);
  }
  putLateClassInfos(state, lateTags, lateInfos);
}

int64_t writeClassRecords(HeapDumpState& state, AbstractWriter& writer, bool withPrimitives) {
  int64_t allocationRecords = 0;
  for (auto it = state.myClassInfos.iterator(); it.hasNext();) {
    auto entry = it.next();
    jlong tag = entry.key;
    const _ClassInfo& info = **entry.value;
    writer.writeByte(kClassRecord);
    writer.writeInt(info.nameSid);
    writer.writeOID(state.getObjectIndexOfTag(tag));
    writer.writeOID(info.superTag == 0 ? 0 : state.getObjectIndexOfTag(info.superTag));
    writer.writeLong(info.size);
    writer.writeInt(HeapDumpState::getGeneration(tag));
    writer.writeLong(0);
    writer.writeInt(info.interfaces.size());
    for (int i = 0; i < info.interfaces.size(); i++) writer.writeOID(state.getObjectIndexOfTag(info.interfaces[i]));
    writeFieldList(writer, info, info.ownFieldsStart, false,
                   [](const _FieldInfo& f) { return f.isStatic() && f.isReference(); });
    writeFieldList(writer, info, 0, false, [](const _FieldInfo& f) { return !f.isStatic() && f.isReference(); });
    if (withPrimitives) {
      writeFieldList(writer, info, info.ownFieldsStart, true,
                     [](const _FieldInfo& f) { return f.isStatic() && !f.isReference(); });
      writeFieldList(writer, info, 0, true, [](const _FieldInfo& f) { return !f.isStatic() && !f.isReference(); });
    } else {
      writer.writeInt(0);
      writer.writeInt(0);
    }
    if (writeAllocatorRecord(state, tag, writer)) allocationRecords++;
  }
  return allocationRecords;
}
