/*
 * Opens a generation row and writes its id into the upper 32 bits of the heap tag of every object
 * whose upper half is still empty. A single heap walk does the marking. On VMs flagged ourIsIBM, a
 * second pass over the loaded classes marks the class objects the walk leaves out.
 */
#include "engines/Generations.h"

#include <jvmti.h>

#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/JNILocalFrame.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/UptimeProvider.h"

int Generations::ourCurrentGenerationID = 0;

namespace {

// Heap-walk callback for every object, tagged or not. No allocation, no lock
// (the walk runs under ourLock, taken by the caller).
jvmtiIterationControl JNICALL markGenerationCallback(jlong, jlong, jlong* tagPtr, void* userData) {
  // userData points at advanceGeneration's local generation id, which lives for the whole walk.
  int generation = *static_cast<const int*>(userData);
  *tagPtr = Generations::markedTag(*tagPtr, generation);
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

int Generations::openGeneration(int value, const KString& description) {
  DB* db = ourDB;
  // The id comes from the index pool and becomes the current generation before the row's fields
  // are filled.
  int id = db->generationTable->getIndexPool().nextIndex();
  GenerationRecord* record = db->generationTable->getRecord(id);
  KASSERT(record != nullptr);
  ourCurrentGenerationID = id;
  record->generation = value;
  record->descriptionSid = db->stringPool->getDBIndex(description.c_str(), true);
  record->uptimeMs = ourUptimeProvider.getUptimeMs();
  record->stamp = db->myCurrentStamp;
  return id;
}

KString Generations::advanceGeneration(JNIEnv* jni, int value, const KString& description) {
  int generation = openGeneration(value, description);
  // Without JVMTI the row exists but no object is marked, and the call still reports success.
  if (ourJVMTI == nullptr) return KString();
  jvmtiError error = iterateOverHeapEither(heapTagSpace(), markGenerationCallback, &generation);
  if (error != JVMTI_ERROR_NONE) return KString("walking the heap failed: ") + jvmtiErrorText(error);

  if (ourIsIBM) {
    // IBM VMs do not report class objects in the heap walk.
    JNILocalFrame frame(jni, JNILocalFrame::kSpare);
    jint count = 0;
    KJVMTIMemory<jclass> classes;
    error = ourJVMTI->GetLoadedClasses(&count, classes.receive());
    if (error != JVMTI_ERROR_NONE) return KString("listing the classes failed: ") + jvmtiErrorText(error);
    // Makes room for a local reference to each listed class; each one is deleted right after its
    // tag is handled.
    frame.ensure(count);
    for (int i = 0; i < count; i++) {
      jclass klass = classes.get()[i];
      jlong tag = 0;
      error = heapTagSpace()->GetTag(klass, &tag);
      // A class that already has a generation is skipped, which saves a SetTag that markedTag
      // would turn into no change.
      if (error == JVMTI_ERROR_NONE && ((uint64_t)tag >> 32) == 0) {
        error = heapTagSpace()->SetTag(klass, markedTag(tag, generation));
      }
      if (error != JVMTI_ERROR_NONE) return KString("marking a class failed: ") + jvmtiErrorText(error);
      jni->DeleteLocalRef(klass);
    }
  }
  return KString();
}
