#ifndef CVP_ENGINES_METHODIDPROVIDER_H
#define CVP_ENGINES_METHODIDPROVIDER_H

// Gives the bytecode instrumentation the method index of a method it is
// about to instrument, so that the index can be placed into the inserted
// code as a constant, and records on the method which instrumentation it
// received. Stateless; runs under ourLock (the class-load hook holds it).
// Virtual so that the instrumentation's tests can run without a database.
class MethodIDProvider {
 public:
  virtual ~MethodIDProvider() {}
  // className in internal form ("java/lang/Thread") or as a signature
  // ("Ljava/lang/Thread;"); the result is never 0.
  virtual int getMethodID(const char* className, const char* methodName, const char* methodSignature) const;
  // Sets flag bits (MethodFlag, engines/KMethod.h) on the method's record.
  virtual void addMethodFlags(int methodId, int flags) const;
  // The method's code now reports the objects it makes (AllocationRecorder.h).
  virtual void noteAllocationsReported(int methodId) const;
};

#endif
