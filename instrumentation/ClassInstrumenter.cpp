#include "instrumentation/ClassInstrumenter.h"

#include <cstring>

#include "engines/KMethod.h"
#include "foundation/DebugSwitches.h"
#include "foundation/JVMTIGlobals.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "instrumentation/J2EEPass.h"
#include "instrumentation/JumpWidening.h"
#include "instrumentation/OpCodes.h"
#include "instrumentation/TracingAllocationPass.h"

namespace {

const char* const CALLBACK_CLASS = "com/corvane/runtime/Callback";
const char* const METHOD_ID_DESCRIPTOR = "(SS)V";
const char* const INIT_DESCRIPTOR = "(Ljava/lang/Object;I)I";
const char* const J2EE_1_DESCRIPTOR = "(Ljava/lang/Object;S)V";
const char* const J2EE_EXIT_1_DESCRIPTOR = "(Ljava/lang/Object;Ljava/lang/Object;S)V";
const char* const IS_J2EE_CLASS_DESCRIPTOR = "(Ljava/lang/Object;)Z";

int callbackRef(ClassFile* classFile, int classIndex, const char* name, const char* descriptor) {
  return classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(name),
                                          classFile->findOrCreateUtf8(descriptor));
}

// Whether the pool names a method "clone": a class that does not makes no
// call for cvpInitCopy, and its pool gets no entries for it.
bool namesClone(const ConstantPool& pool) {
  static const char kClone[] = "clone";
  for (int i = 1; i < pool.size(); i++) {
    const ConstantPoolInfo* entry = pool.get(i);
    if (entry != nullptr && entry->getTag() == ConstantUtf8Info::TAG) {
      const ConstantUtf8Info* text = static_cast<const ConstantUtf8Info*>(entry);
      if (text->getByteLength() == static_cast<int>(sizeof kClone - 1) &&
          std::memcmp(text->getBytes(), kClone, sizeof kClone - 1) == 0) {
        return true;
      }
    }
  }
  return false;
}

// The names come from the class file: escaped, so that none can end the
// line and forge one of its own.
void logNotInstrumented(const KString& className, const MethodInfo* method, const KString& reason) {
  Logger::message(KString("*** Warning ***: method ") +
                  Logger::asOneLine(className + "." + method->getName() + method->getDescriptor()) +
                  " cannot be instrumented: " + reason +
                  ". This means that the method will not be included into profiling results.");
}

// Runs the tracing and allocation pass, widening short jumps and trying
// once more when branches overflowed. True when the method was edited
// (op_instrumented: and got its callbacks; op_failed: it should have and
// could not).
bool runTracingAllocation(int methodId, ClassFile* classFile, MethodInfo* method, const CallbackRefs& refs,
                          bool alloc, bool tracing, OverflowSet& overflow, bool* op_instrumented, bool* op_failed) {
  *op_instrumented = false;
  *op_failed = false;
  overflow.clear();
  KString reason;
  PassResult result =
      instrumentMethodForTracingAllocation(methodId, classFile, method, refs, alloc, tracing, &overflow, &reason);
  bool widened = false;
  if (result == PassResult::kOverflow && !overflow.empty()) {
    widened = widenShortJumps(classFile, method, overflow);
    if (widened) {
      result = instrumentMethodForTracingAllocation(methodId, classFile, method, refs, alloc, tracing, nullptr,
                                                    &reason);
    }
  }
  switch (result) {
    case PassResult::kEdited:
      *op_instrumented = true;
      return true;
    case PassResult::kNothingToDo:
      return widened;
    case PassResult::kRejected:
      *op_failed = true;
      logNotInstrumented(classFile->getSignature(), method, reason);
      return widened;
    case PassResult::kOverflow:
    case PassResult::kTooLong:
      *op_failed = true;
      logTooLongMethod(classFile->getSignature(), method);
      return widened;
  }
  return widened;
}

}  // namespace

bool isTrivialMethod(const MethodInfo* method) {
  const CodeAttribute* code = method->getCodeAttribute();
  if (code == nullptr) {
    return false;
  }
  const unsigned char* b = code->getCode();
  switch (code->getCodeLength()) {
    case 0:
    case 1:
    case 2:
      return true;
    case 4:
      return b[0] == opcode::GETSTATIC && isReturnInstruction(b[3]);
    case 5:
      return (b[0] == opcode::ALOAD_0 && b[1] == opcode::GETFIELD && isReturnInstruction(b[4])) ||
             (isLocal0Load(b[0]) && b[1] == opcode::PUTSTATIC && b[4] == opcode::RETURN);
    case 6:
      return b[0] == opcode::ALOAD_0 && isLocal1Load(b[1]) && b[5] == opcode::RETURN;
    default:
      return false;
  }
}

void logTooLongMethod(const KString& className, const MethodInfo* method) {
  logNotInstrumented(className, method, "the resulting bytecode is too long");
}

bool instrumentForTracingAllocationJ2EE(const MethodIDProvider* provider, ClassFile* classFile, bool alloc,
                                        bool tracing, bool j2ee) {
  KASSERT(provider);
  KASSERT(classFile);
  const KString className = classFile->getSignature();
  if (className == CALLBACK_CLASS) {
    return false;  // its own callbacks would call themselves
  }
  const int poolSize = classFile->getConstantPool().size();

  int callbackClass = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(CALLBACK_CLASS));
  classFile->findOrCreateUtf8(METHOD_ID_DESCRIPTOR);
  CallbackRefs refs;
  refs.entry = callbackRef(classFile, callbackClass, ourIsIBM ? "cvpMethodEntryF" : "cvpMethodEntry", METHOD_ID_DESCRIPTOR);
  refs.exit = callbackRef(classFile, callbackClass, ourIsIBM ? "cvpMethodExitF" : "cvpMethodExit", METHOD_ID_DESCRIPTOR);
  refs.init = callbackRef(classFile, callbackClass, ourIsIBM ? "cvpInitF" : "cvpInit", INIT_DESCRIPTOR);
  if (namesClone(classFile->getConstantPool())) {
    refs.initCopy =
        callbackRef(classFile, callbackClass, ourIsIBM ? "cvpInitCopyF" : "cvpInitCopy", INIT_DESCRIPTOR);
    refs.initSuperCopy =
        callbackRef(classFile, callbackClass, ourIsIBM ? "cvpInitSuperCopyF" : "cvpInitSuperCopy", INIT_DESCRIPTOR);
  }
  bool j2eeClass = j2ee && classFile->canBeJ2EEClass();
  J2EECallbackRefs j2eeRefs{-1, -1, -1, -1, -1, -1, -1, -1, -1};
  if (j2eeClass) {
    j2eeRefs.sqlEntry1 = callbackRef(classFile, callbackClass, "cvpSQLEntry1", J2EE_1_DESCRIPTOR);
    j2eeRefs.sqlExit1 = callbackRef(classFile, callbackClass, "cvpSQLExit1", J2EE_EXIT_1_DESCRIPTOR);
    j2eeRefs.sqlEntry2 = callbackRef(classFile, callbackClass, "cvpSQLEntry2", J2EE_1_DESCRIPTOR);
    j2eeRefs.sqlExit2 = callbackRef(classFile, callbackClass, "cvpSQLExit2", J2EE_1_DESCRIPTOR);
    j2eeRefs.sqlEntry3 = callbackRef(classFile, callbackClass, "cvpSQLEntry3", J2EE_1_DESCRIPTOR);
    j2eeRefs.sqlExit3 = callbackRef(classFile, callbackClass, "cvpSQLExit3", J2EE_1_DESCRIPTOR);
    j2eeRefs.servletEntry = callbackRef(classFile, callbackClass, "cvpServletEntry", J2EE_1_DESCRIPTOR);
    j2eeRefs.servletExit = callbackRef(classFile, callbackClass, "cvpServletExit", J2EE_1_DESCRIPTOR);
    j2eeRefs.isJ2EEClass = callbackRef(classFile, callbackClass, "cvpIsJ2EEClass", IS_J2EE_CLASS_DESCRIPTOR);
  }

  // XSLTC translets are generated at run time by a compiler whose output
  // does not survive the allocation blocks.
  const KString* superName = classFile->getSuperClassSignature();
  bool effectiveAlloc = alloc && !(superName != nullptr && strstr(superName->c_str(), "xalan") != nullptr &&
                                   strstr(superName->c_str(), "AbstractTranslet") != nullptr);
  bool isObject = className == "java/lang/Object";

  bool edited = false;
  OverflowSet overflow;
  const KVector<MethodInfo*>& methods = classFile->getMethods();
  for (int i = 0; i < methods.size(); i++) {
    MethodInfo* method = methods.get(i);
    KASSERT_TEXT(method, "currentMethod");
    if (method->getCodeAttribute() == nullptr) {
      continue;
    }
    if (isObject && (method->getName() == "<clinit>" || method->getName() == "finalize")) {
      continue;
    }
    int methodId = 0;
    if (tracing || effectiveAlloc) {
      if (isTrivialMethod(method)) {
        continue;
      }
      // Only the tracing blocks carry the method's id: without tracing a
      // method is registered once it gets a callback, which spares the
      // registry the methods that allocate nothing.
      if (tracing) {
        methodId =
            provider->getMethodID(className.c_str(), method->getName().c_str(), method->getDescriptor().c_str());
      }
      bool instrumented = false;
      bool failed = false;
      edited = runTracingAllocation(methodId, classFile, method, refs, effectiveAlloc, tracing, overflow,
                                    &instrumented, &failed) ||
               edited;
      if (instrumented) {
        if (methodId == 0) {
          methodId =
              provider->getMethodID(className.c_str(), method->getName().c_str(), method->getDescriptor().c_str());
        }
        // Only a method that reports its exit may stand on a path rebuilt
        // from the real stack: one with the allocation callbacks alone
        // (an early class) would stay open there for good, and every later
        // call of its caller would be booked under it.
        if (tracing) {
          provider->addMethodFlags(methodId, kMethodTracingInstrumented);
        }
        if (effectiveAlloc) {
          provider->noteAllocationsReported(methodId);
        }
      } else if (failed) {
        // Not offered to the J2EE pass either: its code is not what the
        // tracing pass expected.
        continue;
      }
    }
    if (j2eeClass && method->getJ2EEInstrumentationType() != 0 && !method->isStatic()) {
      if (methodId == 0) {
        methodId =
            provider->getMethodID(className.c_str(), method->getName().c_str(), method->getDescriptor().c_str());
      }
      KString reason;
      bool done = instrumentMethodForJ2EE(classFile, method, method->getJ2EEInstrumentationType(), j2eeRefs,
                                          method->getJ2EEMethodType(), &reason);
      if (DebugSwitches::isDebug("j2ee")) {
        Logger::message(KString("j2ee: ") + Logger::asOneLine(className + " " + method->getName()) +
                        (done ? "" : " - FAILED"));
      }
      if (done) {
        edited = true;
        provider->addMethodFlags(methodId, kMethodJ2EEInstrumented);
      } else {
        logNotInstrumented(className, method, reason);
      }
    }
  }
  if (!edited) {
    // The hook does not hand an unchanged class back; the model must say
    // the same as the VM's bytes.
    classFile->truncateConstantPool(poolSize);
  }
  return edited;
}
