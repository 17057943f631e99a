/*
 * Checks the annotated parameters of one probe callback: createCallbackParameters reads each
 * parameter's type and annotations, and a ParameterCheck made for the callback's role judges each
 * annotation kind and reports problems through the result under the parameter's position. The
 * check remembers which once-only kinds it has met in this callback, while the receiver type lives
 * in the caller's thisType so that all callbacks of a probe are held to the first specific one.
 * Errors do not stop the loop, so one call reports every bad parameter, and the list is handed
 * over only when the result, which may hold earlier problems too, is still OK.
 */
#include "probes/CallbackParameters.h"

#include <memory>

namespace {

enum CallbackRole { ON_ENTER, ON_RETURN, ON_EXCEPTION };

// Any name other than onEnter and onReturn is taken as the exception callback; only the assertion
// checks that it is one of the two exception names.
CallbackRole roleOf(const KString& name) {
  if (name == "onEnter") {
    return ON_ENTER;
  }
  if (name == "onReturn") {
    return ON_RETURN;
  }
  // The probe reader passes only its four callbacks.
  KASSERT(name == "onUncaughtException" || name == "onUncaughtExceptionExt");
  return ON_EXCEPTION;
}

// The once-only kinds already met in the current callback; each ParameterCheck starts with a fresh
// set.
struct Seen {
  bool myThis = false;
  bool myParams = false;
  bool myThrownException = false;
  bool myOnEnterResult = false;
};

// One checked parameter: true when it goes into the list. Reports through
// error() with the parameter's position.
class ParameterCheck {
 public:
  ParameterCheck(const KString& className, const MethodInfo* callback, const MethodInfo* onEnter, CallbackRole role,
                 KString& thisType, ProbeCreationResult* result)
      : myClassName(className),
        myCallback(callback),
        myOnEnter(onEnter),
        myRole(role),
        myThisType(thisType),
        myResult(result) {}

  // The position (0-based) that later messages name.
  void at(int position) { myPosition = position; }

  bool accept(const CallbackParameter& parameter, const KString& type) {
    switch (parameter.myKind) {
      case Param:
        // Only the lower bound is checked here; an index past the method's parameters is not
        // refused.
        if (parameter.myIndex < 1) {
          return error("invalid @Param annotation: index must be 1 or greater");
        }
        return true;
      case Params:
        if (type != "[Ljava/lang/Object;") {
          return error("@Params must be Object[]");
        }
        return repeatable(&mySeen.myParams, "parameter with @Params annotation already exist");
      case This:
        return acceptThis(type);
      case ReturnValue:
        if (myRole != ON_RETURN) {
          return error("@ReturnValue is only allowed in onReturn()");
        }
        return true;
      case ThrownException:
        if (myRole != ON_EXCEPTION) {
          return error("@ThrownException is only allowed in onUncaughtException() callback");
        }
        if (type != "Ljava/lang/Throwable;") {
          return error("parameter annotated with @ThrownException must be java.lang.Throwable");
        }
        return repeatable(&mySeen.myThrownException, "parameter with @ThrownException annotation already exist");
      case OnEnterResult:
        if (myRole == ON_ENTER) {
          return error("@OnEnterResult is not allowed in onEnter()");
        }
        if (myOnEnter == nullptr) {
          return error("@OnEnterResult cannot be used unless you define onEnter()");
        }
        if (type != myOnEnter->getReturnType()) {
          return error("type of parameter annotated with @OnEnterResult and onEnter() return type must be the same");
        }
        return repeatable(&mySeen.myOnEnterResult, "parameter with @OnEnterResult annotation already exist");
      case CallbackParameterNone:
        break;
    }
    // The annotation reader yields only the kinds above; should another value
    // ever arrive, it is this probe's problem, not a reason to end the VM.
    return error(KString("unexpected callback parameter kind ") + static_cast<int>(parameter.myKind));
  }

  // Returns false so that a case can report and refuse in one statement.
  bool error(const KString& message) {
    myResult->addError(myClassName, myCallback->getName(), myPosition, message);
    return false;
  }

 private:
  // A second parameter of a kind allowed once is reported and kept.
  bool repeatable(bool* seen, const char* message) {
    if (*seen) {
      error(message);
    }
    *seen = true;
    return true;
  }

  bool acceptThis(const KString& type) {
    // A duplicate is reported, yet the type is still checked so that its own problems are reported
    // as well.
    if (mySeen.myThis) {
      error("parameter with @This annotation already exist");
    }
    // Arrays ("[...") and primitives ("I") fail here.
    if (!type.startsWith("L")) {
      return error("@This must be a reference type");
    }
    // java.lang.Object leaves thisType untouched, so it never clashes with a specific receiver.
    if (type != "Ljava/lang/Object;") {
      // Strips the leading L and the trailing semicolon: "Lcom/x/Foo;" gives "com/x/Foo".
      KString name = type.length() >= 2 ? type.substring(1, type.length() - 1) : KString();
      // The first callback with a specific receiver sets the probe's type; later callbacks must
      // name the same one.
      if (myThisType.empty()) {
        myThisType = name;
      } else if (myThisType != name) {
        error("parameters with @This annotation must have the same types in all callbacks");
      }
    }
    mySeen.myThis = true;
    return true;
  }

  const KString& myClassName;
  const MethodInfo* myCallback;
  const MethodInfo* myOnEnter;
  const CallbackRole myRole;
  KString& myThisType;
  ProbeCreationResult* myResult;
  Seen mySeen;
  int myPosition = 0;
};

}  // namespace

KVector<CallbackParameter>* createCallbackParameters(const KString& className, const MethodInfo* callback,
                                                     const MethodInfo* onEnter, KString& thisType,
                                                     ProbeCreationResult* result) {
  KASSERT(result);
  if (callback == nullptr) {
    return nullptr;
  }
  // The role is chosen from the callback's name, not from its place in the probe.
  ParameterCheck check(className, callback, onEnter, roleOf(callback->getName()), thisType, result);
  KVectorSafe<KString> types(10);
  callback->getParameterTypes(types);
  std::unique_ptr<KVector<CallbackParameter>> list(new KVector<CallbackParameter>(10));
  for (int i = 0; i < types.size(); i++) {
    check.at(i);
    // Each parameter gets its own list of annotations, of which exactly one must be a callback
    // annotation.
    KVector<CallbackParameter> found(2);
    if (!callback->fillCallbackParameters(&found, i)) {
      // The parameter annotations are not of the shape javac writes.
      check.error(KString("malformed parameter annotation"));
      continue;
    }
    if (found.empty()) {
      check.error(KString("parameter must be annotated"));
      continue;
    }
    if (found.size() > 1) {
      check.error(KString("more than 1 callback annotation"));
      continue;
    }
    if (check.accept(found.get(0), types.get(i))) {
      list->add(found.get(0));
    }
  }
  // When the result is not OK, the unique_ptr frees the list on return.
  return result->isOK() ? list.release() : nullptr;
}
