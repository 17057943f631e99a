/*
 * Numbers the heap's objects and writes a heap dump into a snapshot. HeapDumpState carries what
 * all steps share: the writer, the tag-to-index numbering, class descriptions, thread frames,
 * object facts and the first error. HeapDump::dump writes the count record and opens the
 * generation, then takes the one walk where the VM allows it and otherwise the separate walks in a
 * fixed order: filler classes, object numbering, thread map, loaded classes, class descriptions,
 * object records, class records, references, primitive data. Each step is followed by a failed()
 * check, and the error string returned is the dump's outcome.
 */
#include "snapshot/HeapDump.h"

#include <jvmti.h>

#include <cstring>
#include <new>

#include "engines/Generations.h"
#include "engines/InstanceCounting.h"
#include "engines/KFrameStorage.h"
#include "engines/ThreadInfo.h"
#include "foundation/Globals.h"
#include "foundation/JNIHelpers.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/Progress.h"
#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDumpAllocations.h"
#include "snapshot/HeapDumpState.h"
#include "snapshot/SnapshotHeader.h"

// --- HeapDumpState ---

HeapDumpState::HeapDumpState(JNIEnv* jniEnv, SnapshotWriter& snapshotWriter, HeapDumpDiagnostics& reports)
    : jni(jniEnv),
      writer(snapshotWriter),
      diagnostics(reports),
      fillerClassTags(),
      generation(0),
      javaLangClassTag(0),
      writeAllocations(false),
      myClassInfos(1024),
      myThreadFrames(16),
      myStackLocals(512),
      myClassObjectTags(10),
      myAllocationRecords(0),
      myKeptAllocationRecords(0),
      deferredRecordLimit(DeferredRecords::kNoLimit),
      myInstanceBlockBytes(0),
      myMinClassInfoAddress(UINTPTR_MAX),
      mySkippedInstances(0),
      myCounter(-1),
      myOverflow(false) {}

// The state owns the class descriptions and the per-thread vectors of stack locals, and deletes
// both here.
HeapDumpState::~HeapDumpState() {
  for (_ClassInfo* info : myClassList) delete info;
  for (auto it = myStackLocals.iterator(); it.hasNext();) {
    KVector<StackLocal*>* locals = *it.next().value;
    locals->deleteContent();
    delete locals;
  }
}

// For callers that do not need to know whether the index went to an allocator record.
jlong HeapDumpState::assignObjectIndex(jlong tag) {
  bool recorded = false;
  return assignObjectIndex(tag, &recorded);
}

// Indexes count down from -1, so an object's pure tag holds the negated index. With a positive
// pure tag (an allocator record) the index -v goes into that record and the tag stays; otherwise
// the low 32 bits become v and the high 32 bits are kept. Example: the first call gets v = -1, so
// the object's index is 1.
jlong HeapDumpState::assignObjectIndex(jlong tag, bool* recorded) {
  *recorded = false;
  // Decrementing past INT_MIN would overflow, so the tag is returned unchanged and callers must
  // test overflowed().
  if (myCounter == INT_MIN) {
    // The next index would not fit the file's 32-bit object ids and counts.
    myOverflow = true;
    return tag;
  }
  int v = myCounter--;
  int pure = getPureTag(tag);
  if (pure > 0 && setAllocatorObjectIndex(pure, -v)) {
    *recorded = true;
  } else {
    tag = (jlong)(((uint64_t)tag & 0xffffffff00000000ULL) | (uint32_t)v);
  }
  return Generations::markedTag(tag, generation);
}

int HeapDumpState::getObjectIndex(int pureTag) const {
  // A pure tag of -5 gives index 5, and 0 gives 0; a positive one gives the allocator record's
  // index, or 0 when it has none.
  if (pureTag <= 0) return -pureTag;
  HeapDumpAllocator record;
  return getAllocatorRecord(pureTag, &record) ? record.objectIndex : 0;
}

bool HeapDumpState::addClass(_ClassInfo* info) {
  // The state takes ownership of info even on failure, where it deletes it; the ordinal is the
  // description's position in the list.
  try {
    myClassList.push_back(info);
  } catch (const std::bad_alloc&) {
    delete info;
    fail("out of memory for the class descriptions");
    return false;
  }
  info->ordinal = (int)myClassList.size() - 1;
  if ((uintptr_t)info < myMinClassInfoAddress) myMinClassInfoAddress = (uintptr_t)info;
  return true;
}

namespace {

bool storeFact(HeapDumpState& state, int index, int kind, uint64_t fact) {
  // A kind of 0 means kindOf had none to give; the message tells a full kind table from a failed
  // reservation.
  if (kind != 0 && state.facts().reserve(index)) {
    state.facts().set(index, fact);
    return true;
  }
  state.fail(state.facts().kindCount() >= (int)ObjectFacts::kKindMask
                 ? "more kinds of objects (class, generation and size) than the object table can tell apart"
                 : "out of memory for the object table");
  return false;
}

}  // namespace

bool HeapDumpState::setInstanceFact(int index, const _ClassInfo& info, int generation, jlong size) {
  int kind = myFacts.kindOf(info.ordinal, generation, size);
  return storeFact(*this, index, kind, ObjectFacts::instanceFact(kind));
}

bool HeapDumpState::setArrayFact(int index, const _ClassInfo& info, int generation, jlong size, int length) {
  int kind = myFacts.kindOf(info.ordinal, generation, size);
  return storeFact(*this, index, kind, ObjectFacts::arrayFact(kind, length, info.isPrimitiveArray));
}

// Turns a JVMTI error into the state's failure, naming the step that failed.
bool HeapDumpState::check(jvmtiError error, const char* what) {
  if (error == JVMTI_ERROR_NONE) return true;
  fail(KString(what) + " failed: " + jvmtiErrorText(error));
  return false;
}

// --- numbering and the thread map ---

namespace {

jvmtiIterationControl JNICALL tag_object_callback(jlong classTag, jlong, jlong* tagPtr, void* userData) {
  auto* state = static_cast<HeapDumpState*>(userData);
  // java.lang.Class instances are numbered by their own pass after every other object.
  if (classTag == state->javaLangClassTag) return JVMTI_ITERATION_CONTINUE;  // class objects come last
  if (state->isFillerClass(classTag)) {
    // No index: every later walk passes it over. An index of an earlier
    // dump that it may carry would name another object now.
    if (HeapDumpState::getPureTag(*tagPtr) < 0) *tagPtr = (jlong)((uint64_t)*tagPtr & 0xffffffff00000000ULL);
    return JVMTI_ITERATION_CONTINUE;
  }
  *tagPtr = state->assignObjectIndex(*tagPtr);
  // Aborting the walk on overflow leaves the error to the caller, which checks overflowed().
  return state->overflowed() ? JVMTI_ITERATION_ABORT : JVMTI_ITERATION_CONTINUE;
}

jvmtiIterationControl JNICALL tag_class_object_callback(jlong classTag, jlong, jlong* tagPtr, void* userData) {
  auto* state = static_cast<HeapDumpState*>(userData);
  // java.lang.Class itself already carries its index from numberObjects, so it is not numbered
  // twice.
  if (classTag != state->javaLangClassTag || *tagPtr == state->javaLangClassTag) return JVMTI_ITERATION_CONTINUE;
  *tagPtr = state->assignObjectIndex(*tagPtr);
  return state->overflowed() ? JVMTI_ITERATION_ABORT : JVMTI_ITERATION_CONTINUE;
}

}  // namespace

void failOverflow(HeapDumpState& state) {
  state.fail("the heap holds more objects than a snapshot can number (2147483647)");
}

void findFillerClasses(HeapDumpState& state) {
  JNILocalFrame frame(state.jni, JNILocalFrame::kSpare);
  jint count = 0;
  KJVMTIMemory<jclass> classes;
  if (!state.check(ourJVMTI->GetLoadedClasses(&count, classes.receive()), "listing the classes")) return;
  frame.ensure(count);
  int found = 0;
  // Stops once kFillerClasses are found; any JVMTI error fails the state and ends the search.
  for (int i = 0; i < count && found < HeapDumpState::kFillerClasses; i++) {
    KJVMTIMemory<char> signature;
    if (!state.check(ourJVMTI->GetClassSignature(classes.get()[i], signature.receive(), nullptr),
                     "reading a class signature")) {
      return;
    }
    if (signature.get() == nullptr || !isFillerClassSignature(signature.get())) continue;
    jlong tag = 0;
    if (!state.check(heapTagSpace()->GetTag(classes.get()[i], &tag), "reading a class tag")) return;
    // isFillerClass compares class tags, so an untagged filler class must get a tag before the
    // walk.
    if (tag == 0) {
      // The numbering tells fillers by their class's tag: a class not yet
      // tagged gets the generation its numbering would give it.
      tag = Generations::markedTag(0, state.generation);
      if (!state.check(heapTagSpace()->SetTag(classes.get()[i], tag), "tagging a class")) return;
    }
    state.fillerClassTags[found++] = tag;
  }
}

void numberObjects(HeapDumpState& state) {
  JNILocalFrame frame(state.jni, JNILocalFrame::kSpare);
  jclass classClass = nullptr;
  // On old IBM VMs classClass stays null, so the class-object pass below walks the whole heap.
  if (ourIsOldIBM) {
    state.javaLangClassTag = -1;
  } else {
    classClass = findClass(state.jni, "java/lang/Class");
    jlong tag = 0;
    if (!state.check(heapTagSpace()->GetTag(classClass, &tag), "reading a class tag")) return;
    // java.lang.Class is numbered before any object, so its tag is the one every class object
    // reports as its class tag.
    state.javaLangClassTag = state.assignObjectIndex(tag);
    if (!state.check(heapTagSpace()->SetTag(classClass, state.javaLangClassTag), "tagging a class")) return;
  }
  if (!state.check(iterateOverHeapEither(heapTagSpace(), tag_object_callback, &state), "numbering the objects")) return;
  if (state.overflowed()) return failOverflow(state);
  // Only the class objects: the VM skips the others before it looks for
  // their tags, which a walk over all objects would not.
  jvmtiError error = classClass != nullptr
                         ? heapTagSpace()->IterateOverInstancesOfClass(classClass, JVMTI_HEAP_OBJECT_EITHER,
                                                                 tag_class_object_callback, &state)
                         : iterateOverHeapEither(heapTagSpace(), tag_class_object_callback, &state);
  if (!state.check(error, "numbering the class objects")) return;
  if (state.overflowed()) return failOverflow(state);
}

// Gives every loaded class an index: IBM VMs leave class objects out of the
// heap walks. On old IBM VMs every class is renumbered.
void numberLoadedClasses(HeapDumpState& state, jclass* classes, int count) {
  // Stops as soon as the state has failed, so a JVMTI error ends the loop.
  for (int i = 0; i < count && !state.failed(); i++) {
    jlong tag = 0;
    if (!state.check(heapTagSpace()->GetTag(classes[i], &tag), "reading a class tag")) return;
    // A tag with a generation but no index (a filler class's, or one the
    // generation marking set) is numbered like an untagged class.
    if (HeapDumpState::getPureTag(tag) != 0 && !ourIsOldIBM) continue;
    jlong newTag = state.assignObjectIndex(tag);
    if (state.overflowed()) return failOverflow(state);
    // An unchanged tag means the index went to an allocator record, so no SetTag is needed.
    if (newTag == tag) continue;
    if (!state.check(heapTagSpace()->SetTag(classes[i], newTag), "tagging a class")) return;
  }
}

void buildThreadMap(HeapDumpState& state, jvmtiStackInfo* stacks, int count, Progress& progress) {
  for (int i = 0; i < count && !state.failed(); i++) {
    const jvmtiStackInfo& stack = stacks[i];
    ThreadInfo* info = getThreadInfoJVMTI(stack.thread);
    // Threads without info or rows are skipped, and threads without a tag are left out of the map.
    if (info != nullptr && info->ensureRows()) {
      jlong tag = 0;
      if (!state.check(heapTagSpace()->GetTag(stack.thread, &tag), "reading a thread's tag")) return;
      ThreadAndFrame entry;
      entry.trn = info->myTRN;
      entry.frame = ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(state.jni, stack, &state.myStackLocals);
      entry.frames = stack.frame_buffer;
      entry.frameCount = stack.frame_count;
      if (tag != 0) state.myThreadFrames.put(tag, entry);
    }
    // Moves progress from 10 towards 15 across the threads; count is above zero inside the loop.
    progress.report(10 + 5 * i / count);
  }
}

// --- HeapDump ---

HeapDump::HeapDump(JNIEnv* jni, SnapshotWriter& writer, InstanceCounting* instanceCounting, Walks walks,
                   int64_t deferredRecordLimit)
    : myState(new HeapDumpState(jni, writer, myDiagnostics)),
      myWriter(writer),
      myInstanceCounting(instanceCounting),
      myWalks(walks),
      myWalksTaken(kSeparate) {
  // Kept in the state, where the record buffers are made.
  myState->deferredRecordLimit = deferredRecordLimit;
}

// Settling here covers dumps that return early from any step.
HeapDump::~HeapDump() {
  // Counters must be settled before they go; a dump that stopped early
  // leaves a file that is given up anyway.
  if (myState->myAllocationCounter != nullptr) commitCounts();
}

bool HeapDump::takesOneWalk() {
  // The one walk leans on what HotSpot does: every class object in the heap
  // walks, the values of an object reported right after it.
  return !ourIsIBM && !ourIsJRockit && ourIs6u4OrNewer;
}

// Resetting all three counters makes a second call return at once.
void HeapDump::commitCounts() {
  if (myObjectCount == nullptr) return;
  myObjectCount->add(myState->getObjectCount());
  myObjectCount->commit();
  myStringCount->commit();
  myState->myAllocationCounter->add(myState->myAllocationRecords);
  myState->myAllocationCounter->commit();
  myObjectCount.reset();
  myStringCount.reset();
  myState->myAllocationCounter.reset();
}

// Logs the skipped instances and the error even when the dump stopped early.
KString HeapDump::write(const KString& fileName, Progress& progress) {
  KString error = dump(fileName, progress);
  HeapDumpState& state = *myState;
  if (state.mySkippedInstances > 0) {
    Logger::message(KString("heap dump: instances of classes without a description left out: ") +
                    state.mySkippedInstances);
  }
  myDiagnostics.finish();
  if (!error.empty()) Logger::message(KString("heap dump not written: ") + error);
  return error;
}

KString HeapDump::dump(const KString& fileName, Progress& progress) {
  HeapDumpState& state = *myState;
  JNIEnv* jni = state.jni;
  ourFrameStorage.getStartupFrame();

  // The counters follow the record byte; their values are added and committed in commitCounts.
  myWriter.writeByte(SnapshotFormat::kObjectCountRecord);
  myObjectCount.reset(new SnapshotWriter::Counter(myWriter));
  myStringCount.reset(new SnapshotWriter::Counter(myWriter));
  state.myAllocationCounter.reset(new SnapshotWriter::Counter(myWriter));
  progress.report(7);

  KString description = KString("Captured snapshot ") + fileName;
  // On IBM the generation is advanced before numbering, and a failure there ends the dump.
  if (ourIsIBM) {
    // Class objects are missing from the heap walks there: the numbering
    // would not reach them all.
    KString failure = Generations::advanceGeneration(jni, 1, description);
    if (!failure.empty()) return KString("advancing the generation: ") + failure;
    state.generation = Generations::getCurrentGenerationID();
  } else {
    // The numbering visits every object and gives the ones without a
    // generation the new one: one walk fewer than advancing first.
    state.generation = Generations::openGeneration(1, description);
  }
  state.writeAllocations = (ourStatus & ALLOCATION_RECORDING_BIT) != 0;

  if (myWalks == kOneWhereItCan && takesOneWalk()) {
    OneWalkOutcome outcome = dumpInOneWalk(state, progress, myInstanceCounting);
    // kNotTaken falls back to the separate walks; any other outcome is final, error or not.
    if (outcome != OneWalkOutcome::kNotTaken) {
      myWalksTaken = kOneWhereItCan;
      return state.getError();
    }
  }
  return dumpInSeparateWalks(progress);
}

KString HeapDump::dumpInSeparateWalks(Progress& progress) {
  HeapDumpState& state = *myState;
  JNIEnv* jni = state.jni;
  // The counts come before the numbering, as the capture would gather them.
  if (myInstanceCounting != nullptr && myInstanceCounting->awaitsCounts()) myInstanceCounting->walk();

  findFillerClasses(state);
  if (state.failed()) return state.getError();
  numberObjects(state);
  if (state.failed()) return state.getError();
  progress.report(10);

  // The stacks stay until the end: stack roots look up their frames' locations.
  jint threadCount = 0;
  KJVMTIMemory<jvmtiStackInfo> stacks;
  JNILocalFrame threadFrame(jni, JNILocalFrame::kSpare);
  // A failure to read the stacks only leaves the thread map empty; it does not fail the dump.
  if (ourJVMTI->GetAllStackTraces(10000, stacks.receive(), &threadCount) == JVMTI_ERROR_NONE) {
    threadFrame.ensure(threadCount);
    buildThreadMap(state, stacks.get(), threadCount, progress);
    if (state.failed()) return state.getError();
  }

  {
    // The class references live in this local frame and are released once the classes are
    // described.
    JNILocalFrame classFrame(jni, JNILocalFrame::kSpare);
    jint classCount = 0;
    KJVMTIMemory<jclass> classes;
    if (!state.check(ourJVMTI->GetLoadedClasses(&classCount, classes.receive()), "listing the classes")) {
      return state.getError();
    }
    classFrame.ensure(classCount);
    numberLoadedClasses(state, classes.get(), classCount);
    if (state.failed()) return state.getError();
    buildClassInfos(state, classes.get(), classCount);
    if (state.failed()) return state.getError();
  }
  // Object facts can be stored only after this allocation, so it precedes writing the object
  // records.
  if (!state.allocateObjectInfos()) return "out of memory for the object table";
  progress.report(20);

  writeObjectRecords(state);
  if (state.failed()) return state.getError();
  describeLateClasses(state);
  if (state.failed()) return state.getError();
  progress.report(25);

  // Primitive data is written only on these VMs; the class records get the same flag.
  bool withPrimitives = ourIsJRockit || ourIs6u4OrNewer || ourIsIBM;
  state.myAllocationRecords += writeClassRecords(state, state.writer, withPrimitives);
  if (state.failed()) return state.getError();
  progress.report(30);

  writeReferences(state, progress);
  if (state.failed()) return state.getError();
  progress.report(45);

  if (withPrimitives) {
    writePrimitiveData(state, progress);
    if (state.failed()) return state.getError();
  }
  return KString();
}
