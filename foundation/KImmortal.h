#ifndef CVP_FOUNDATION_KIMMORTAL_H
#define CVP_FOUNDATION_KIMMORTAL_H

#include <utility>

// Storage for a process-wide global that is built at load time and never
// destroyed. The JVM does not stop daemon threads (the sampler, the agent's
// Java threads calling natives, JVMTI callbacks) before it calls exit(), so an
// exit-time destructor would free containers that those threads are still
// reading. The process gives the memory back when it ends.
//
// The global is exported as a reference bound to the union member, which is a
// constant initialisation: the reference is valid before any constructor runs.
//
//   static KImmortal<Options> ourOptionsCell;
//   Options& ourOptions = ourOptionsCell.myValue;
template <typename T>
union KImmortal {
  T myValue;

  template <typename... Args>
  explicit KImmortal(Args&&... args) : myValue(std::forward<Args>(args)...) {
  }

  // Deliberately empty: the value's destructor never runs.
  ~KImmortal() {
  }

  KImmortal(const KImmortal&) = delete;
  KImmortal& operator=(const KImmortal&) = delete;
};

#endif
