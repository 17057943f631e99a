// A heap dump in one walk over the heap (HotSpot), and one from the roots.
//
// On a large heap the VM's tag table is where a dump's time goes: every
// walk after the numbering looks up each object's tag in it, and on recent
// HotSpot VMs a walk in another environment before the numbering gives every
// object an identity hash, which then keeps the numbering off its fast path.
// So the walk that numbers the objects (IterateThroughHeap) does all the
// rest of what needs every object: the per-object facts from which the
// instance and array records are written later, the instance counts of the
// capture, and the primitive values, which go to the file at once
// (HeapDumpPrimitiveLog.h). The records then follow in the file order that
// separate walks would give, and the bytes are the same.
//
// The steps:
//   1. The class object of java.lang.Class gets index 1, as the numbering
//      always gives it; every other class object gets a stand-in tag naming its
//      class's ordinal (HeapDumpState.h). The class objects that the loaded
//      class list lacks (the primitive types', and those the VM keeps for
//      classes of its archive not loaded yet) are found through a scratch
//      environment of their own: asked for in the dump's environment, whose
//      tag table holds every object of earlier dumps, the VM would compare
//      each of its entries with each tag asked for. Every class is
//      described.
//   2. The walk: each object but the class objects and fillers gets its
//      index, its fact, its count; its values go to the file.
//   3. The class objects get their index (after every other object, in the
//      order of a walk over them) and their own tags back.
//   4. Thread map, counts to the capture, the walk from the roots with every
//      record kept: now the records' size is known, the values move behind
//      them, and the records are written.
//
// A failure leaves no stand-in tag behind: the class objects get their own
// tags back (the objects numbered so far keep their index, as after any
// dump).

#include <jni.h>
#include <jvmti.h>

#include <memory>
#include <new>
#include <vector>

#include "engines/InstanceCounting.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/Progress.h"
#include "snapshot/HeapDumpCallbacks.h"
#include "snapshot/HeapDumpPrimitiveLog.h"
#include "snapshot/HeapDumpPrimitives.h"
#include "snapshot/HeapDumpState.h"

namespace {

constexpr int kDataRecord = PrimitiveSection::kRecordCode;
// The code and the size of the primitive data (HeapDumpPrimitives.h).
constexpr int64_t kDataHeaderBytes = 9;

// An environment of the dump's own with nothing tagged but what it tags
// itself, disposed (and its tags with it) at the end of the scope.
class ScratchEnvironment {
 public:
  explicit ScratchEnvironment(JNIEnv* jni) : myEnv(nullptr) {
    JavaVM* vm = nullptr;
    if (jni->GetJavaVM(&vm) != JNI_OK || vm == nullptr) return;
    if (vm->GetEnv(reinterpret_cast<void**>(&myEnv), JVMTI_VERSION_1_1) != JNI_OK) {
      myEnv = nullptr;
      return;
    }
    jvmtiCapabilities tagging = {};
    tagging.can_tag_objects = 1;
    if (myEnv->AddCapabilities(&tagging) != JVMTI_ERROR_NONE) {
      myEnv->DisposeEnvironment();
      myEnv = nullptr;
    }
  }
  ~ScratchEnvironment() {
    if (myEnv != nullptr) myEnv->DisposeEnvironment();
  }
  ScratchEnvironment(const ScratchEnvironment&) = delete;
  ScratchEnvironment& operator=(const ScratchEnvironment&) = delete;

  jvmtiEnv* get() const { return myEnv; }

 private:
  jvmtiEnv* myEnv;
};

// Counts what goes through it and keeps nothing.
class ByteCounter : public AbstractWriter {
 public:
  ByteCounter() : AbstractWriter(1 << 16, true), myCount(0) {}
  ~ByteCounter() override = default;
  void flush() override {
    myCount += getBufferedCount();
    clearBuffer();
  }
  int64_t count() {
    flush();
    return myCount;
  }

 private:
  int64_t myCount;
};

// What the dump keeps beside its state while the one walk and the steps
// after it run; the sizes of the pieces of primitive data for the move.
class OneWalk : public PrimitiveLog::Pieces {
 public:
  OneWalk(HeapDumpState& dumpState, int64_t start) : state(dumpState), log(dumpState.writer, start) {}
  OneWalk(const OneWalk&) = delete;
  OneWalk& operator=(const OneWalk&) = delete;

  // A class object whose tag was replaced and not yet numbered (a dump
  // that failed) gets its own tag back.
  ~OneWalk() {
    int kept = 0;
    for (size_t ordinal = 0; ordinal < standIns && ordinal < classes.size(); ordinal++) {
      if (finalTags[ordinal] == 0 && heapTagSpace()->SetTag(classes[ordinal], originalTags[ordinal]) != JVMTI_ERROR_NONE) {
        kept++;
      }
    }
    // Only a VM on its way out refuses: no later dump will read them.
    if (kept > 0) Logger::message(KString("heap dump: class objects left with a stand-in tag: ") + kept);
  }

  // Once every class object is numbered: the references to the classes go
  // (the walk from the roots would report them as the dump thread's JNI
  // locals).
  void releaseClasses() {
    classes.clear();
    lateFrame.reset();
    classFrame.reset();
  }

  int objectCount() const override { return state.getObjectCount(); }
  int64_t blockBytes(int index) const override {
    uint64_t fact = state.facts().get(index);
    if ((fact & ObjectFacts::kPiece) == 0 || (fact & ObjectFacts::kArray) != 0) return 0;
    return state.classOfFact(fact)->instanceBlockSize;
  }
  int64_t arrayBytes(int index) const override {
    uint64_t fact = state.facts().get(index);
    if ((fact & ObjectFacts::kPiece) == 0 || (fact & ObjectFacts::kPrimitiveArray) == 0) return 0;
    return (int64_t)ObjectFacts::lengthOfFact(fact) *
           PrimitiveSection::primitiveTypeSize(state.classOfFact(fact)->elementType);
  }
  int classObjectIndex(int ordinal) const override { return classIndexes[(size_t)ordinal]; }

  // The ordinal of a class object's tag during the walk, -1 for none.
  int ordinalOfClassObject(jlong tag) const {
    if (tag == state.javaLangClassTag) return javaLangClassOrdinal;
    int ordinal = HeapDumpState::ordinalOfStandIn(tag);
    return ordinal < (int)classes.size() ? ordinal : -1;
  }

  HeapDumpState& state;
  PrimitiveLog log;
  // The local frames of the loaded classes (and java.lang.Class) and of the
  // late class objects above it.
  std::unique_ptr<JNILocalFrame> classFrame;
  std::unique_ptr<JNILocalFrame> lateFrame;
  // By class ordinal: the loaded classes in the VM's order, then the late
  // ones (references of the dump's local frames).
  std::vector<jclass> classes;
  std::vector<jlong> originalTags;
  std::vector<jlong> finalTags;  // 0 until numbered
  std::vector<int> classIndexes;
  std::vector<InstanceCounting::SizeAndCount> counts;
  size_t standIns = 0;  // classes [0, standIns) carry a stand-in or their index
  int loadedCount = 0;
  int javaLangClassOrdinal = -1;
  // The pure tags of the objects recorded at allocation, in index order.
  std::vector<int32_t> recordedTags;
  // The object whose values the VM reports now: its tag, index and
  // description (an instance with a record); a class object's ordinal.
  jlong currentTag = 0;
  int currentIndex = 0;
  const _ClassInfo* currentClass = nullptr;
  int currentClassObject = -1;
  int64_t records = 0;  // instance and array records
  int64_t allocationRecords = 0;
  int64_t valuesLeftOut = 0;
};

// --- the walk ---

jint JNICALL objectInOneWalk(jlong classTag, jlong size, jlong* tagPtr, jint length, void* userData) {
  OneWalk& walk = *static_cast<OneWalk*>(userData);
  HeapDumpState& state = walk.state;
  int ordinal = walk.ordinalOfClassObject(classTag);
  if (ordinal >= 0) {
    walk.counts[(size_t)ordinal].count++;
    walk.counts[(size_t)ordinal].size += size;
  }
  walk.currentTag = *tagPtr;
  walk.currentIndex = 0;
  walk.currentClass = nullptr;
  walk.currentClassObject = -1;
  if (classTag == state.javaLangClassTag) {
    // A class object: numbered after the walk; its statics come next.
    walk.currentClassObject = walk.ordinalOfClassObject(*tagPtr);
    return JVMTI_VISIT_OBJECTS;
  }
  const _ClassInfo* info = ordinal >= 0 ? state.classAt(ordinal) : nullptr;
  if (info != nullptr && info->isFiller) {
    // No index: an index of an earlier dump would name another object now.
    if (HeapDumpState::getPureTag(*tagPtr) < 0) *tagPtr = (jlong)((uint64_t)*tagPtr & 0xffffffff00000000ULL);
    walk.currentTag = *tagPtr;
    return JVMTI_VISIT_OBJECTS;
  }
  bool recorded = false;
  jlong tag = state.assignObjectIndex(*tagPtr, &recorded);
  if (state.overflowed()) return JVMTI_VISIT_ABORT;
  *tagPtr = tag;
  int index = state.getObjectCount();
  walk.currentTag = tag;
  walk.currentIndex = index;
  if (info == nullptr) {
    state.mySkippedInstances++;
    return JVMTI_VISIT_OBJECTS;
  }
  int generation = HeapDumpState::getGeneration(tag);
  if (info->isPrimitiveArray || info->isObjectArray) {
    if (length < 0) return JVMTI_VISIT_OBJECTS;
    if (!state.setArrayFact(index, *info, generation, size, length)) return JVMTI_VISIT_ABORT;
  } else {
    if (!state.setInstanceFact(index, *info, generation, size)) return JVMTI_VISIT_ABORT;
    walk.currentClass = info;
  }
  walk.records++;
  if (recorded && state.writeAllocations) {
    try {
      walk.recordedTags.push_back(HeapDumpState::getPureTag(tag));
    } catch (const std::bad_alloc&) {
      state.fail("out of memory for the allocation records");
      return JVMTI_VISIT_ABORT;
    }
    state.facts().addBits(index, ObjectFacts::kAllocated);
    walk.allocationRecords++;
  }
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL valueInOneWalk(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong, jlong* tagPtr,
                            jvalue value, jvmtiPrimitiveType type, void* userData) {
  OneWalk& walk = *static_cast<OneWalk*>(userData);
  HeapDumpState& state = walk.state;
  if (info == nullptr) return JVMTI_VISIT_OBJECTS;
  if (*tagPtr != walk.currentTag) {
    walk.valuesLeftOut++;
    return JVMTI_VISIT_OBJECTS;
  }
  if (kind == JVMTI_HEAP_REFERENCE_FIELD) {
    // Only an instance that has its record gets a piece.
    const _ClassInfo* description = walk.currentClass;
    if (description == nullptr) return JVMTI_VISIT_OBJECTS;
    size_t fieldIndex = (size_t)(uint32_t)info->field.index;
    const std::vector<int32_t>& slots = description->instanceValueSlots;
    int32_t slot = fieldIndex < slots.size() ? slots[fieldIndex] : -1;
    if (slot < 0 || _ClassInfo::slotType(slot) != (char)type) {
      // No instance primitive field of that index and type: left out, and
      // logged as such.
      heapdumpwalks::primitiveFieldOf(state, *description, info->field.index, false, type);
      return JVMTI_VISIT_OBJECTS;
    }
    bool started = false;
    walk.log.instanceValue(walk.currentIndex, description->instanceBlockSize, _ClassInfo::slotOffset(slot), type,
                           value, &started);
    if (started) state.facts().addBits(walk.currentIndex, ObjectFacts::kPiece);
    return JVMTI_VISIT_OBJECTS;
  }
  // A class object's statics belong to the class it stands for.
  if (walk.currentClassObject < 0) return JVMTI_VISIT_OBJECTS;
  const _ClassInfo* description = state.classAt(walk.currentClassObject);
  const _FieldInfo* field = heapdumpwalks::primitiveFieldOf(state, *description, info->field.index, true, type);
  if (field != nullptr) {
    walk.log.staticValue(walk.currentClassObject, description->staticBlockSize, field->offset, type, value);
  }
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL elementsInOneWalk(jlong, jlong, jlong* tagPtr, jint count, jvmtiPrimitiveType type,
                               const void* elements, void* userData) {
  OneWalk& walk = *static_cast<OneWalk*>(userData);
  HeapDumpState& state = walk.state;
  if (*tagPtr != walk.currentTag || walk.currentIndex == 0 || elements == nullptr) return JVMTI_VISIT_OBJECTS;
  uint64_t fact = state.facts().get(walk.currentIndex);
  // Only an array written as primitive array gets its contents, as many
  // as its record says.
  if ((fact & ObjectFacts::kPrimitiveArray) == 0) return JVMTI_VISIT_OBJECTS;
  if (PrimitiveSection::primitiveTypeSize(type) == 0) {
    heapdumpwalks::reportPrimitiveType(state, type);
    return JVMTI_VISIT_OBJECTS;
  }
  if (count != ObjectFacts::lengthOfFact(fact) ||
      PrimitiveSection::primitiveTypeSize(type) !=
          PrimitiveSection::primitiveTypeSize(state.classOfFact(fact)->elementType)) {
    walk.valuesLeftOut++;
    return JVMTI_VISIT_OBJECTS;
  }
  bool started = false;
  walk.log.array(type, count, elements, &started);
  if (started) state.facts().addBits(walk.currentIndex, ObjectFacts::kPiece);
  return JVMTI_VISIT_OBJECTS;
}

// --- the classes ---

jvmtiIterationControl JNICALL markUntagged(jlong, jlong, jlong* tagPtr, void* userData) {
  *tagPtr = 2;
  ++*static_cast<jint*>(userData);
  return JVMTI_ITERATION_CONTINUE;
}

jvmtiIterationControl JNICALL numberClassObject(jlong, jlong, jlong* tagPtr, void* userData) {
  OneWalk& walk = *static_cast<OneWalk*>(userData);
  HeapDumpState& state = walk.state;
  if (*tagPtr == state.javaLangClassTag) return JVMTI_ITERATION_CONTINUE;  // numbered first
  int ordinal = walk.ordinalOfClassObject(*tagPtr);
  jlong tag = state.assignObjectIndex(ordinal >= 0 ? walk.originalTags[(size_t)ordinal] : *tagPtr);
  if (state.overflowed()) return JVMTI_ITERATION_ABORT;
  *tagPtr = tag;
  if (ordinal >= 0) walk.finalTags[(size_t)ordinal] = tag;
  return JVMTI_ITERATION_CONTINUE;
}

bool addClass(OneWalk& walk, jclass klass, jlong originalTag) {
  try {
    walk.classes.push_back(klass);
    walk.originalTags.push_back(originalTag);
    walk.finalTags.push_back(0);
  } catch (const std::bad_alloc&) {
    walk.state.fail("out of memory for the class list");
    return false;
  }
  return true;
}

// Step 1 up to the descriptions: every class object carries its stand-in
// (or, for java.lang.Class, its index).
void takeClasses(OneWalk& walk, jclass classClass, jvmtiEnv* scratch) {
  HeapDumpState& state = walk.state;
  jint count = 0;
  KJVMTIMemory<jclass> loaded;
  if (!state.check(ourJVMTI->GetLoadedClasses(&count, loaded.receive()), "listing the classes")) return;
  walk.classFrame->ensure(count);
  for (int i = 0; i < count; i++) {
    jlong tag = 0;
    if (!state.check(heapTagSpace()->GetTag(loaded.get()[i], &tag), "reading a class tag") ||
        !addClass(walk, loaded.get()[i], tag)) {
      return;
    }
  }
  walk.loadedCount = count;
  for (int ordinal = 0; ordinal < count; ordinal++) {
    if (walk.originalTags[(size_t)ordinal] == state.javaLangClassTag) {
      walk.javaLangClassOrdinal = ordinal;
      walk.finalTags[(size_t)ordinal] = state.javaLangClassTag;
    } else if (!state.check(heapTagSpace()->SetTag(walk.classes[(size_t)ordinal], HeapDumpState::standInTag(ordinal)),
                            "tagging a class")) {
      return;
    }
    walk.standIns = (size_t)ordinal + 1;
  }
  if (walk.javaLangClassOrdinal < 0) {
    state.fail("java.lang.Class is not among the loaded classes");
    return;
  }

  // The late class objects: those the scratch environment did not tag.
  for (int ordinal = 0; ordinal < count; ordinal++) {
    if (!state.check(scratch->SetTag(walk.classes[(size_t)ordinal], 1), "tagging a class")) return;
  }
  jint marked = 0;
  if (!state.check(scratch->IterateOverInstancesOfClass(classClass, JVMTI_HEAP_OBJECT_UNTAGGED, markUntagged,
                                                        &marked),
                   "finding class objects")) {
    return;
  }
  jlong late = 2;
  jint found = 0;
  KJVMTIMemory<jobject> objects;
  // The frame has room for them before the VM makes their references: the
  // JNI checks count the references in use at every call, also at the one
  // that would ask for more room.
  walk.lateFrame.reset(new JNILocalFrame(state.jni, marked + JNILocalFrame::kSpare));
  if (!state.check(scratch->GetObjectsWithTags(1, &late, &found, objects.receive(), nullptr),
                   "finding class objects")) {
    return;
  }
  walk.lateFrame->ensure(found);
  for (int i = 0; i < found; i++) {
    jlong tag = 0;
    jclass klass = static_cast<jclass>(objects.get()[i]);
    if (!state.check(heapTagSpace()->GetTag(klass, &tag), "reading a class tag") || !addClass(walk, klass, tag)) return;
    int ordinal = (int)walk.classes.size() - 1;
    if (!state.check(heapTagSpace()->SetTag(klass, HeapDumpState::standInTag(ordinal)), "tagging a class")) return;
    walk.standIns = (size_t)ordinal + 1;
  }
}

void describeClasses(OneWalk& walk) {
  HeapDumpState& state = walk.state;
  for (size_t ordinal = 0; ordinal < walk.classes.size() && !state.failed(); ordinal++) {
    JNILocalFrame frame(state.jni, JNILocalFrame::kSpare);
    _ClassInfo* info = describeClass(state, walk.classes[ordinal]);
    if (info == nullptr || !state.addClass(info)) return;
  }
  try {
    walk.counts.resize(walk.classes.size());
    walk.classIndexes.resize(walk.classes.size(), 0);
  } catch (const std::bad_alloc&) {
    state.fail("out of memory for the class list");
    return;
  }
  if (!walk.log.reserveClasses((int)walk.classes.size())) state.fail("out of memory for the class list");
}

// Step 3, and the descriptions under the classes' tags, in the order
// separate walks give them.
void numberClasses(OneWalk& walk, jclass classClass) {
  HeapDumpState& state = walk.state;
  if (!state.check(heapTagSpace()->IterateOverInstancesOfClass(classClass, JVMTI_HEAP_OBJECT_EITHER, numberClassObject,
                                                         &walk),
                   "numbering the class objects")) {
    return;
  }
  if (state.overflowed()) return failOverflow(state);
  // A class the walk did not meet is numbered after the others, in the
  // order of the loaded classes.
  for (size_t ordinal = 0; ordinal < walk.classes.size(); ordinal++) {
    if (walk.finalTags[ordinal] != 0) continue;
    jlong tag = state.assignObjectIndex(walk.originalTags[ordinal]);
    if (state.overflowed()) return failOverflow(state);
    if (!state.check(heapTagSpace()->SetTag(walk.classes[ordinal], tag), "tagging a class")) return;
    walk.finalTags[ordinal] = tag;
  }
  auto finalTag = [&](jlong tag) {
    int ordinal = HeapDumpState::ordinalOfStandIn(tag);
    return ordinal >= 0 && ordinal < (int)walk.finalTags.size() ? walk.finalTags[(size_t)ordinal] : tag;
  };
  KVector<jlong> lateTags(16);
  KVector<_ClassInfo*> lateInfos(16);
  for (size_t ordinal = 0; ordinal < walk.classes.size(); ordinal++) {
    _ClassInfo* info = state.classAt((int)ordinal);
    info->superTag = finalTag(info->superTag);
    for (int i = 0; i < info->interfaces.size(); i++) info->interfaces[i] = finalTag(info->interfaces[i]);
    jlong tag = walk.finalTags[ordinal];
    walk.classIndexes[ordinal] = state.getObjectIndexOfTag(tag);
    if ((int)ordinal < walk.loadedCount) {
      state.myClassInfos.put(tag, info);
    } else {
      lateTags.add(tag);
      lateInfos.add(info);
    }
  }
  putLateClassInfos(state, lateTags, lateInfos);
}

}  // namespace

OneWalkOutcome dumpInOneWalk(HeapDumpState& state, Progress& progress, InstanceCounting* counting) {
  JNIEnv* jni = state.jni;
  std::unique_ptr<ScratchEnvironment> scratch(new ScratchEnvironment(jni));
  int64_t start = state.writer.position();
  if (scratch->get() == nullptr || start < 0) return OneWalkOutcome::kNotTaken;

  OneWalk walk(state, start);
  walk.classFrame.reset(new JNILocalFrame(jni, JNILocalFrame::kSpare));
  jclass classClass = findClass(jni, "java/lang/Class");
  jlong tag = 0;
  if (!state.check(heapTagSpace()->GetTag(classClass, &tag), "reading a class tag")) return OneWalkOutcome::kTaken;
  state.javaLangClassTag = state.assignObjectIndex(tag);
  if (!state.check(heapTagSpace()->SetTag(classClass, state.javaLangClassTag), "tagging a class")) {
    return OneWalkOutcome::kTaken;
  }
  takeClasses(walk, classClass, scratch->get());
  scratch.reset();
  if (!state.failed()) describeClasses(walk);
  if (state.failed()) return OneWalkOutcome::kTaken;

  jvmtiHeapCallbacks callbacks = {};
  callbacks.heap_iteration_callback = objectInOneWalk;
  callbacks.primitive_field_callback = valueInOneWalk;
  callbacks.array_primitive_value_callback = elementsInOneWalk;
  if (!state.check(heapTagSpace()->IterateThroughHeap(0, nullptr, &callbacks, &walk), "numbering the objects") ||
      state.failed()) {
    return OneWalkOutcome::kTaken;
  }
  if (state.overflowed()) {
    failOverflow(state);
    return OneWalkOutcome::kTaken;
  }
  walk.log.finish();
  numberClasses(walk, classClass);
  if (state.failed()) return OneWalkOutcome::kTaken;
  if (walk.valuesLeftOut > 0) {
    Logger::message(KString("heap dump: primitive values reported apart from their object left out: ") +
                    (long long)walk.valuesLeftOut);
  }
  if (counting != nullptr && counting->awaitsCounts()) {
    counting->takeCounts(walk.classes.data(), walk.counts.data(), (int)walk.classes.size());
  }
  walk.releaseClasses();
  progress.report(10);

  // The stacks stay until the end: stack roots look up their frames' locations.
  jint threadCount = 0;
  KJVMTIMemory<jvmtiStackInfo> stacks;
  JNILocalFrame threadFrame(jni, JNILocalFrame::kSpare);
  if (ourJVMTI->GetAllStackTraces(10000, stacks.receive(), &threadCount) == JVMTI_ERROR_NONE) {
    threadFrame.ensure(threadCount);
    buildThreadMap(state, stacks.get(), threadCount, progress);
    if (state.failed()) return OneWalkOutcome::kTaken;
  }
  progress.report(20);

  ByteCounter classRecords;
  writeClassRecords(state, classRecords, true);
  progress.report(30);

  // The roots and class references are few beside the field references.
  DeferredRecords roots(state.deferredRecordLimit, 1 << 16);
  FieldReferenceRecords fields(state.deferredRecordLimit);
  if (!keepReferences(state, roots, fields)) return OneWalkOutcome::kTaken;
  progress.report(40);

  // The records go from start on; the primitive data behind them.
  int64_t recordBytes = walk.records * kObjectRecordBytes + walk.allocationRecords * kAllocationRecordBytes +
                        classRecords.count() + roots.getWrittenBytes() + fields.getWrittenBytes();
  int64_t dataStart = start + recordBytes + kDataHeaderBytes;
  int64_t dataBytes = walk.log.getBytes();
  if (!walk.log.place(dataStart, walk)) {
    state.fail("the primitive values did not come out as the objects' facts say");
    return OneWalkOutcome::kTaken;
  }
  progress.report(45);

  SnapshotWriter& writer = state.writer;
  state.myAllocationRecords += writeRecordsOfFacts(state, writer, walk.classIndexes, walk.recordedTags);
  state.myAllocationRecords += writeClassRecords(state, writer, true);
  writeKeptReferences(state, roots, fields);
  if (state.failed()) return OneWalkOutcome::kTaken;
  writer.writeByte(kDataRecord);
  writer.writeLong(dataBytes);
  // A file that took no more (a full disk) has its own failure, which the
  // writer keeps.
  int64_t end = writer.position();
  if (end >= 0 && end != dataStart && writer.getError() == nullptr) {
    state.fail("the records came out at another size than counted");
    return OneWalkOutcome::kTaken;
  }
  progress.report(50);
  writer.cutAt(dataStart + dataBytes);
  walk.log.writeOffsets(dataStart, walk, &progress);
  return OneWalkOutcome::kTaken;
}
