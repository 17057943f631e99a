#ifndef CVP_CLASSFILE_LEGALNAMES_H
#define CVP_CLASSFILE_LEGALNAMES_H

// The rules the VM's class-file checks apply to the names and descriptors
// of a class: a class that breaks one is refused with a ClassFormatError.
// Texts the agent copies from one class into another (a probe's name and
// callback descriptors into every class the probe selects) must pass them,
// or the agent would make classes the VM refuses out of classes it accepts.
//
// The names are Utf8 texts, which must be legal text too
// (ConstantUtf8Info::isLegalText: modified UTF-8, no zero byte).

#include "classfile/ConstantPoolInfo.h"
#include "foundation/KString.h"

namespace LegalNames {

// A class name in internal form: unqualified names joined by '/', none
// empty, none holding '.', ';' or '['. Array types are not class names here.
bool isClassName(const KString& name);

// An unqualified name without '/': a field's.
bool isFieldName(const KString& name);

// "<init>", "<clinit>" or an unqualified name without '<', '>' or '/'.
bool isMethodName(const KString& name);

// One field type: a base type letter, L<class name>; or up to 255 '['
// before either.
bool isFieldDescriptor(const KString& descriptor);

// (<field types>)<field type or V>. op_slots, when given, receives the
// local slots the parameters take (long and double two each): a method the
// class declares may take at most 255 with its receiver.
bool isMethodDescriptor(const KString& descriptor, int* op_slots = nullptr);

// The first entry from index from on that the VM would refuse: a Utf8 entry
// whose bytes are not legal text, a Class entry whose name is neither a
// class name nor an array type, a field or method reference whose name or
// descriptor is not one. 0 when there is none. Entries of other kinds are
// not looked at.
int firstIllegalEntry(const ConstantPool& pool, int from);

}  // namespace LegalNames

#endif
