#ifndef CVP_ENGINES_METHODIDPROVIDER_H
#define CVP_ENGINES_METHODIDPROVIDER_H

// Gives the bytecode instrumentation the method index of a method it is
// about to instrument, so that the index can be placed into the inserted
// code as a constant. Stateless; runs under ourLock (the class-load hook
// holds it).
class MethodIDProvider {
 public:
  // className in internal form ("java/lang/Thread") or as a signature
  // ("Ljava/lang/Thread;"); the result is never 0.
  int getMethodID(const char* className, const char* methodName, const char* methodSignature) const;
};

#endif
