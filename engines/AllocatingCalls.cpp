/*
 * Decides, from a call's owner, name, descriptor and kind, whether its call site must report the
 * answer as a new object, and lists the natives whose objects the VM may report. answerOf scans
 * kCalls in order and skips entries whose static-ness or name differ. The single entry without an
 * owner stands for clone() of any class and hands the decision to cloneAnswer; every other entry
 * needs the exact owner and descriptor. kNatives is a separate table, returned unchanged together
 * with its count.
 */
#include "engines/AllocatingCalls.h"

#include <cstring>

namespace {

// The allocating intrinsics of HotSpot 17 to 25 that always answer a new
// object (BigInteger's multiplyToLen may answer the array it was given, and
// is left out).
struct Call {
  const char* myOwner;  // internal name; null: clone() of any class
  const char* myName;
  const char* myDescriptor;
  bool myStatic;
};

const Call kCalls[] = {
    {nullptr, "clone", nullptr, false},
    {"java/util/Arrays", "copyOf", "([Ljava/lang/Object;ILjava/lang/Class;)[Ljava/lang/Object;", true},
    {"java/util/Arrays", "copyOfRange", "([Ljava/lang/Object;IILjava/lang/Class;)[Ljava/lang/Object;", true},
    {"java/lang/reflect/Array", "newArray", "(Ljava/lang/Class;I)Ljava/lang/Object;", true},
    {"jdk/internal/misc/Unsafe", "allocateInstance", "(Ljava/lang/Class;)Ljava/lang/Object;", false},
    {"jdk/internal/misc/Unsafe", "allocateUninitializedArray0", "(Ljava/lang/Class;I)Ljava/lang/Object;", false},
    {"java/lang/StringUTF16", "toBytes", "([CII)[B", true},
};

const AllocatingCalls::Native kNatives[] = {
    {"java/lang/Object", "clone", "()Ljava/lang/Object;", false},
    {"java/lang/reflect/Array", "newArray", "(Ljava/lang/Class;I)Ljava/lang/Object;", true},
    {"jdk/internal/misc/Unsafe", "allocateInstance", "(Ljava/lang/Class;)Ljava/lang/Object;", false},
};

// Reads only the first three characters: "()" followed by L or [, the start of a reference return
// type.
bool answersReferenceWithoutArguments(const char* descriptor) {
  return descriptor[0] == '(' && descriptor[1] == ')' && (descriptor[2] == 'L' || descriptor[2] == '[');
}

// A clone() call that answers a reference: what its site reports.
AllocatingCalls::Answer cloneAnswer(const char* owner, AllocatingCalls::CallKind kind) {
  using AllocatingCalls::Answer;
  // Internal names of array types start with '[', e.g. "[I" or "[Ljava/lang/String;".
  if (owner[0] == '[') {
    return Answer::kNew;  // arrays have no override
  }
  // For a non-array owner, super.clone() naming Object is always new, naming another class depends
  // on the superclasses, and a virtual or interface call depends on the receiver.
  if (kind == AllocatingCalls::CallKind::kSpecial) {
    return std::strcmp(owner, "java/lang/Object") == 0 ? Answer::kNew : Answer::kNewUnlessSuperOverrides;
  }
  return Answer::kNewUnlessOverridden;
}

}  // namespace

AllocatingCalls::Answer AllocatingCalls::answerOf(const char* owner, const char* name, const char* descriptor,
                                                  CallKind kind) {
  // A call with any part missing cannot be matched, so the answer is kNothing.
  if (owner == nullptr || name == nullptr || descriptor == nullptr) {
    return Answer::kNothing;
  }
  // kSpecial and kVirtual both count as non-static here, so Unsafe.allocateInstance matches either
  // kind of call.
  const bool staticCall = kind == CallKind::kStatic;
  for (const Call& call : kCalls) {
    if (call.myStatic != staticCall || std::strcmp(name, call.myName) != 0) {
      continue;
    }
    // Any owner matches here and only the descriptor is checked: "()[I" or "()Ljava/lang/Object;"
    // passes, but "()V" or a clone that takes an argument gives kNothing.
    if (call.myOwner == nullptr) {
      return answersReferenceWithoutArguments(descriptor) ? cloneAnswer(owner, kind) : Answer::kNothing;
    }
    // Both must match exactly; Arrays.copyOf with its two-argument descriptor, for example, falls
    // through to kNothing.
    if (std::strcmp(owner, call.myOwner) == 0 && std::strcmp(descriptor, call.myDescriptor) == 0) {
      return Answer::kNew;
    }
  }
  return Answer::kNothing;
}

const AllocatingCalls::Native* AllocatingCalls::natives(int* op_count) {
  *op_count = static_cast<int>(sizeof(kNatives) / sizeof(kNatives[0]));
  return kNatives;
}
