#include "engines/Generations.h"

#include <jvmti.h>

#include "foundation/JVMTIGlobals.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "foundation/UptimeProvider.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/Logger.h"
#include "foundation/JNILocalFrame.h"

int Generations::ourCurrentGenerationID = 0;

namespace {

// Heap-walk callback for every object, tagged or not. No allocation, no lock
// (the walk runs under ourLock, taken by the caller).
jvmtiIterationControl JNICALL markGenerationCallback(jlong, jlong, jlong* tagPtr, void* userData) {
  int generation = *static_cast<const int*>(userData);
  *tagPtr = Generations::markedTag(*tagPtr, generation);
  return JVMTI_ITERATION_CONTINUE;
}

}  // namespace

void Generations::advanceGeneration(JNIEnv* jni, int value, const KString& description) {
  DB* db = ourDB;
  int id = db->generationTable->getIndexPool().nextIndex();
  GenerationRecord* record = db->generationTable->getRecord(id);
  KASSERT(record != nullptr);
  ourCurrentGenerationID = id;
  record->generation = value;
  record->descriptionSid = db->stringPool->getDBIndex(description.c_str(), true);
  record->uptimeMs = ourUptimeProvider.getUptimeMs();
  record->stamp = db->myCurrentStamp;

  if (ourJVMTI == nullptr) return;
  int generation = id;
  check_JVMTI_error(iterateOverHeapEither(ourJVMTI, markGenerationCallback, &generation));

  if (ourIsIBM) {
    // IBM VMs do not report class objects in the heap walk.
    JNILocalFrame frame(jni, JNILocalFrame::kSpare);
    jint count = 0;
    KJVMTIMemory<jclass> classes;
    check_JVMTI_error(ourJVMTI->GetLoadedClasses(&count, classes.receive()));
    frame.ensure(count);
    for (int i = 0; i < count; i++) {
      jclass klass = classes.get()[i];
      jlong tag = 0;
      check_JVMTI_error(ourJVMTI->GetTag(klass, &tag));
      if (((uint64_t)tag >> 32) == 0) {
        check_JVMTI_error(ourJVMTI->SetTag(klass, markedTag(tag, generation)));
      }
      jni->DeleteLocalRef(klass);
    }
  }
}
