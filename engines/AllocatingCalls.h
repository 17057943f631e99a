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

// Whether a call of owner.name descriptor (internal names; staticCall: by
// invokestatic) answers such an object. clone() of any class counts, when it
// takes no argument and answers a reference.
bool answersNewObject(const char* owner, const char* name, const char* descriptor, bool staticCall);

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
