#ifndef CVP_FOUNDATION_CLASSRETRANSFORM_H
#define CVP_FOUNDATION_CLASSRETRANSFORM_H

// Loaded classes sent through the class-load hook again (JVMTI
// RetransformClasses on ourJVMTI).
//
// The classes are held by global references, so that the local frame with
// one reference per loaded class that chose them is left before the hook
// runs for them: under -Xcheck:jni a JDK 17 VM counts the locals of the
// enclosing frames against the fresh frame of every hook event, and warns
// once per retransformed class.
//
// The VM retransforms a batch as a whole or not at all: when it refuses one,
// the halves are tried, and a refused half is split again, so k classes it
// cannot take cost about 2k*log2(n) calls instead of n (each call is one VM
// operation that stops every thread). Each class it refuses alone is logged
// by its name.
//
// The hook runs on the calling thread for every class: retransform without
// holding any lock the hook takes.

#include <jni.h>

#include <vector>

#include "foundation/KString.h"

class ClassesToRetransform {
 public:
  // logPrefix begins the log line of a class that cannot be held.
  ClassesToRetransform(JNIEnv* jni, const char* logPrefix) : myJNI(jni), myLogPrefix(logPrefix) {}
  ~ClassesToRetransform();
  ClassesToRetransform(const ClassesToRetransform&) = delete;
  ClassesToRetransform& operator=(const ClassesToRetransform&) = delete;

  // name: the class in the log lines.
  void add(jclass klass, const KString& name);
  bool empty() const { return myClasses.empty(); }
  size_t size() const { return myClasses.size(); }
  const std::vector<KString>& names() const { return myNames; }

  // Returns the number of classes the VM refused.
  int retransform() const { return retransform(0, myClasses.size()); }
  // The same for count classes from the from-th on.
  int retransform(size_t from, size_t count) const;

 private:
  JNIEnv* myJNI;
  const char* myLogPrefix;
  std::vector<jclass> myClasses;
  std::vector<KString> myNames;
};

#endif
