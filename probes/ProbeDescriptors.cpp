#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/LegalNames.h"
#include "probes/CallbackParameters.h"
#include "probes/ProbePatterns.h"
#include "probes/Probes.h"

namespace {

// The VM's limit on the local slots of a method's arguments, receiver included.
const int kMaxArgumentSlots = 255;

// Texts of the probe class that reach other classes or Java: its name goes
// into the constant pool of every class it selects, the callbacks'
// descriptors too, its patterns are handed back to the front end. A text
// the VM would refuse there would make every selected class fail to load,
// so the class is refused here as a whole, before anything is registered.
// Its other methods are checked too: the VM would refuse to load the probe
// class itself, and every probed call would then fail.
bool checkLegalTexts(const ClassFile& classFile, const KString& className, ProbeCreationResult* result) {
  const ConstantPool& pool = classFile.getConstantPool();
  for (int i = 1; i < pool.size(); i++) {
    const ConstantUtf8Info* text = ConstantUtf8Info::at(pool, i);
    if (text != nullptr && !text->isLegalText()) {
      result->addError(className, KString("illegal text in the class file (not modified UTF-8) at constant #") + i);
      return false;
    }
  }
  if (!LegalNames::isClassName(classFile.getSignature())) {
    result->addError(className, KString("illegal class name"));
    return false;
  }
  const KVector<MethodInfo*>& methods = classFile.getMethods();
  for (int i = 0; i < methods.size(); i++) {
    const MethodInfo* method = methods.get(i);
    if (!LegalNames::isMethodName(method->getName())) {
      result->addError(className, KString("illegal method name"));
      return false;
    }
    int slots = 0;
    if (!LegalNames::isMethodDescriptor(method->getDescriptor(), &slots) ||
        slots + (method->isStatic() ? 0 : 1) > kMaxArgumentSlots) {
      result->addError(className, method->getName(), KString("malformed method descriptor"));
      return false;
    }
  }
  return true;
}

bool isPublicStatic(const MethodInfo* method) { return method->isPublic() && method->isStatic(); }

bool hasOnEnterResult(const KVector<CallbackParameter>* parameters) {
  if (parameters == nullptr) {
    return false;
  }
  for (int i = 0; i < parameters->size(); i++) {
    if (parameters->get(i).myKind == OnEnterResult) {
      return true;
    }
  }
  return false;
}

// The one method of that name; reports a second one (false).
bool findCallback(const ClassFile& classFile, const KString& className, const char* name, MethodInfo** op_method,
                  ProbeCreationResult* result) {
  bool hasMore = false;
  *op_method = classFile.findFirstMethod(KString(name), &hasMore);
  if (hasMore) {
    result->addError(className, KString("more than one method ") + name + "()");
    return false;
  }
  return true;
}

// The parameter lists of one probe class until a descriptor owns them.
struct CallbackLists {
  std::unique_ptr<KVector<CallbackParameter>> onEnter;
  std::unique_ptr<KVector<CallbackParameter>> onReturn;
  std::unique_ptr<KVector<CallbackParameter>> onException;
};

}  // namespace

void Probes::createProbeDescriptor(const KVector<unsigned char>* classBytes, PROBE_STATUS status,
                                   ProbeCreationResult* result) {
  KASSERT(result);
  // The bytes come from the caller (a file, an archive or Java, where an
  // array element may be null): anything the reader cannot take is this
  // request's error.
  if (classBytes == nullptr) {
    result->addError(KString("cannot read probe class: no class bytes"));
    return;
  }
  DataInput in(*classBytes);
  KString parseError;
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, &parseError));
  if (classFile == nullptr) {
    result->addError(KString("cannot read probe class: ") + parseError);
    return;
  }
  KVectorSafe<KString> patterns(10);
  bool patternsRead = classFile->fillMethodPatterns(&patterns);
  const KString& internalName = classFile->getSignature();
  KString className = internalName;
  className.replace('/', '.');
  result->myScannedClasses.add(className);
  if (!patternsRead) {
    result->addError(className, KString("malformed @MethodPattern annotation"));
    return;
  }
  if (patterns.empty()) {
    return;
  }
  if ((classFile->getAccessFlags() & MethodInfo::ACC_PUBLIC) == 0) {
    result->addError(className, KString("class must be public"));
    return;
  }
  if (!checkLegalTexts(*classFile, className, result)) {
    return;
  }

  MethodInfo* onEnter = nullptr;
  MethodInfo* onReturn = nullptr;
  MethodInfo* onUncaughtException = nullptr;
  MethodInfo* onUncaughtExceptionExt = nullptr;
  if (!findCallback(*classFile, className, "onEnter", &onEnter, result) ||
      !findCallback(*classFile, className, "onReturn", &onReturn, result) ||
      !findCallback(*classFile, className, "onUncaughtException", &onUncaughtException, result)) {
    return;
  }
  if (onUncaughtException != nullptr && !onUncaughtException->isVoid()) {
    result->addError(className, KString("onUncaughtException() must be void"));
    return;
  }
  if (!findCallback(*classFile, className, "onUncaughtExceptionExt", &onUncaughtExceptionExt, result)) {
    return;
  }
  if (onUncaughtException != nullptr && onUncaughtExceptionExt != nullptr) {
    result->addError(className,
                     KString("onUncaughtException() and onUncaughtExceptionExt() callbacks cannot be used together"));
    return;
  }
  bool isExt = onUncaughtExceptionExt != nullptr;
  MethodInfo* onException = isExt ? onUncaughtExceptionExt : onUncaughtException;

  KString returnType = onReturn != nullptr ? onReturn->getReturnType() : KString();
  KString extType = isExt ? onException->getReturnType() : KString();
  bool returnTypeSet = !returnType.empty() && returnType != "V";
  KString callbackReturnType = returnTypeSet ? returnType : extType;
  if (returnType != extType && returnTypeSet && !extType.empty()) {
    result->addError(className, KString("onUncaughtExceptionExt() and onReturn() callback return types are different"));
  }

  if (onEnter != nullptr && !isPublicStatic(onEnter)) {
    result->addError(className, KString("onEnter callback must be public static"));
  }
  if (onEnter == nullptr && onReturn == nullptr && onException == nullptr) {
    result->addError(className,
                     KString("no callbacks found (onEnter(), onReturn(), onUncaughtException() or "
                             "onUncaughtExceptionExt())"));
    return;
  }
  if (onReturn != nullptr && !isPublicStatic(onReturn)) {
    result->addError(className, KString("onReturn callback must be public static"));
  }
  if (onException != nullptr && !isPublicStatic(onException)) {
    result->addError(className, KString("onUncaughtException callback must be public static"));
  }

  KString thisType;
  CallbackLists lists;
  lists.onEnter.reset(createCallbackParameters(className, onEnter, nullptr, thisType, result));
  lists.onReturn.reset(createCallbackParameters(className, onReturn, onEnter, thisType, result));
  lists.onException.reset(createCallbackParameters(className, onException, onEnter, thisType, result));
  if (!result->isOK()) {
    return;
  }

  KVectorSafe<KString> exceptions(10);
  for (MethodInfo* callback : {onEnter, onReturn, onException}) {
    if (callback != nullptr) {
      callback->fillExceptions(&exceptions);
    }
  }
  bool usesOnEnterResult = hasOnEnterResult(lists.onReturn.get()) || hasOnEnterResult(lists.onException.get());
  if (onEnter != nullptr && !onEnter->isVoid() && !usesOnEnterResult) {
    result->addWarning(className, KString("onEnter() callback returns value which is not used; either use it via "
                                          "@OnEnterResult or make onEnter() void"));
  }

  KString none;
  ProbeDescriptor* descriptor = new ProbeDescriptor(
      internalName, onEnter != nullptr ? onEnter->getDescriptor() : none,
      onReturn != nullptr ? onReturn->getDescriptor() : none,
      onException != nullptr ? onException->getDescriptor() : none, lists.onEnter.release(),
      lists.onReturn.release(), lists.onException.release(), usesOnEnterResult, isExt, callbackReturnType,
      thisType, exceptions);
  descriptor->myStatus = status;
  // The result owns it from here, also when a pattern is skipped (a skipped
  // pattern is an error, so the descriptor goes with the result).
  result->myDescriptors.add(descriptor);
  for (int i = 0; i < patterns.size(); i++) {
    addCheckedMethodPattern(className, patterns.get(i), descriptor, result);
  }
}
