#ifndef CVP_ENGINES_ALLOCATINGCALLS_H
#define CVP_ENGINES_ALLOCATINGCALLS_H

// Calls whose answer is a new object that no instrumented allocation site
// makes when the caller is compiled: Object.clone, and the methods whose
// bytecode HotSpot's compilers replace with code of their own (intrinsics)
// that allocates, such as the generic Arrays.copyOf. Their objects are
// reported where the call returns, in the caller. In the interpreter some of
// them are also seen inside (the callee's bytecode runs, or the VM's event
// for an object it made itself, VMObjectAlloc); the recorder books an
// object once, where it is first reported, and the VM's event leaves the
// objects of the natives below to a caller that reports them.

namespace AllocatingCalls {

// How a call is made: invokestatic, invokespecial, or invokevirtual and
// invokeinterface (the receiver's class selects the method).
enum class CallKind { kStatic, kSpecial, kVirtual };

// What the call site reports of the call's answer.
enum class Answer {
  kNothing,  // not such a call, or a callee whose own code reports
  kNew,      // always a new object: reported as it comes
  // clone() that an override may answer (itself, a cached object, or a
  // copy its own super.clone() reported): reported only when the answer's
  // class inherits Object.clone, so that the VM made it
  kNewUnlessOverridden,
  // super.clone() naming a class other than Object (invokespecial): the
  // named class is the caller's own or a superclass, which may or may not
  // declare clone(); reported only when the caller's superclass selects
  // Object.clone, so that the VM made it
  kNewUnlessSuperOverrides,
};

// The answer of a call of owner.name descriptor (internal names). clone()
// of any class counts, when it takes no argument and answers a reference:
// an array's clone() and super.clone() naming java/lang/Object always make
// a new object; super.clone() naming another class calls that class's
// override, whose own code reports, or Object.clone when no class up from
// there declares one (javac names Object then, other compilers and tools
// may name the class): that depends on the caller's superclasses; any other
// clone() call depends on the receiver.
Answer answerOf(const char* owner, const char* name, const char* descriptor, CallKind kind);

// The natives of the table whose objects the VM may report itself (class,
// name, descriptor, whether static), in a fixed order; count in op_count.
struct Native {
  const char* myClass;
  const char* myName;
  const char* myDescriptor;
  bool myStatic;
};
const Native* natives(int* op_count);

}  // namespace AllocatingCalls

#endif
