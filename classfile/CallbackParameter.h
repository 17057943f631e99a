#ifndef CVP_CLASSFILE_CALLBACKPARAMETER_H
#define CVP_CLASSFILE_CALLBACKPARAMETER_H

// What one parameter of a probe callback receives at run time. Produced from
// the parameter annotations of a probe class's callbacks.

enum CallbackParameterKind {
  Param = 0,            // the probed method's parameter number myIndex (1-based)
  Params = 1,           // all parameters of the probed method in one Object[]
  This = 2,             // the receiver
  ReturnValue = 3,      // onReturn only
  ThrownException = 4,  // the exception callback only
  OnEnterResult = 5,    // what onEnter returned for this invocation
  CallbackParameterNone = 6
};

struct CallbackParameter {
  CallbackParameter() : myKind(CallbackParameterNone), myIndex(-1) {}
  CallbackParameter(CallbackParameterKind kind, int index) : myKind(kind), myIndex(index) {}
  bool operator==(const CallbackParameter& other) const { return myKind == other.myKind && myIndex == other.myIndex; }

  CallbackParameterKind myKind;
  int myIndex;  // for Param: 1-based parameter number; -1 otherwise
};

#endif
