#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "probes/CallbackParameters.h"
#include "probes/ProbePatterns.h"
#include "probes/Probes.h"

namespace {

// One field descriptor from position *i; false when there is none there.
bool skipFieldDescriptor(const char* text, int length, int* i) {
  while (*i < length && text[*i] == '[') {
    (*i)++;
  }
  if (*i >= length) {
    return false;
  }
  char c = text[(*i)++];
  if (c == 'L') {
    int start = *i;
    while (*i < length && text[*i] != ';') {
      (*i)++;
    }
    if (*i >= length || *i == start) {
      return false;
    }
    (*i)++;
    return true;
  }
  return c == 'B' || c == 'C' || c == 'D' || c == 'F' || c == 'I' || c == 'J' || c == 'S' || c == 'Z';
}

// The class-file reader takes method descriptors as they are; the probe code
// generated from a callback's descriptor needs a well-formed one.
bool isMethodDescriptor(const KString& descriptor) {
  const char* text = descriptor.c_str();
  int length = descriptor.length();
  int i = 0;
  if (length == 0 || text[i++] != '(') {
    return false;
  }
  while (i < length && text[i] != ')') {
    if (!skipFieldDescriptor(text, length, &i)) {
      return false;
    }
  }
  if (i >= length) {
    return false;
  }
  i++;
  if (i == length - 1 && text[i] == 'V') {
    return true;
  }
  return skipFieldDescriptor(text, length, &i) && i == length;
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

  // The inserted code calls the callbacks by these descriptors; one the VM
  // would not accept must not get that far.
  for (MethodInfo* callback : {onEnter, onReturn, onException}) {
    if (callback != nullptr && !isMethodDescriptor(callback->getDescriptor())) {
      result->addError(className, callback->getName(), KString("malformed method descriptor"));
      return;
    }
  }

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
