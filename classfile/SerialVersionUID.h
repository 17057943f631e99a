#ifndef CVP_CLASSFILE_SERIALVERSIONUID_H
#define CVP_CLASSFILE_SERIALVERSIONUID_H

// What java.io.ObjectStreamClass makes of a class's serialVersionUID, worked
// out from the class file alone, before the VM has loaded the class or its
// super classes. An object stream carries the value and a reader refuses a
// stream whose value differs from its own class's, so an edit that changes
// the members a class declares must keep the value the class had.
//
// Stateless; reads the model, never changes it.

#include <cstdint>

#include "classfile/ClassFile.h"

enum class DeclaredSerialVersionUID {
  kNone,     // no field of that name: the runtime computes the default value
  kInForce,  // the runtime reads the declared value
  kPassedBy  // a field of that name the runtime cannot read as one (not
             // static and final, or not of an integral type): the default
             // value applies
};

// The first field named serialVersionUID decides, as the runtime looks it up
// by name alone.
DeclaredSerialVersionUID declaredSerialVersionUID(const ClassFile& classFile);

// True for classes whose streams carry no value that is checked: enums
// (always 0) and records as the VM recognises them (not compared on
// reading). Subclasses of an enum's own class cannot be told from here.
bool hasUncheckedSerialVersionUID(const ClassFile& classFile);

// The default value of a Serializable class that declares none: the SHA-1
// digest of its name, modifiers (those of its InnerClasses row when it is a
// member class), interfaces, fields, static initialiser, constructors and
// methods, in the runtime's order and with its masks. False when the class
// holds text that is not legal modified UTF-8, a second InnerClasses
// attribute, or a member row that calls a class that is none an interface:
// the VM would have refused the class, or runtimes differ on its value.
bool computeDefaultSerialVersionUID(const ClassFile& classFile, int64_t* op_value);

#endif
