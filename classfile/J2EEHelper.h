#ifndef CVP_CLASSFILE_J2EEHELPER_H
#define CVP_CLASSFILE_J2EEHELPER_H

// Static knowledge of J2EE profiling: the table of the 86 JDBC, servlet,
// JSP, request-dispatch and JNDI methods with their J2EE instrumentation
// and method types, and the 12 signatures that make a class a J2EE class.
//
// Both sets are filled while the library loads, before any other thread can
// use them, and only read afterwards: the class-loading threads look methods
// up without a lock.

#include <jni.h>

#include "classfile/J2EEMethod.h"
#include "foundation/KSet.h"

class J2EEHelper {
 public:
  static const int J2EE_INSTRUMENTATION_TYPE_1 =
      1;  // cvpSQLEntry1 / cvpSQLExit1: text of argument 1, kept for the result
  static const int J2EE_INSTRUMENTATION_TYPE_2 = 2;  // cvpSQLEntry2 with the receiver / cvpSQLExit2
  static const int J2EE_INSTRUMENTATION_TYPE_3 = 3;  // cvpSQLEntry3 with argument 1 / cvpSQLExit3
  static const int J2EE_INSTRUMENTATION_TYPE_4 = 4;  // cvpSQLEntry2 with null / cvpSQLExit2
  static const int J2EE_INSTRUMENTATION_TYPE_5 = 5;  // cvpServletEntry with the request / cvpServletExit

  // One entry per distinct (name, descriptor) of the table.
  static KSet<const J2EEMethod*>& ourAllMethods;
  static KSet<const char*>& ourAllInterfaceNames;

  // The table entry with this name and descriptor (texts given by pointer
  // and length, not zero-terminated), or nullptr. Allocates nothing.
  static const J2EEMethod* find(const char* name, int nameLength, const char* descriptor, int descriptorLength);

  // Whether the class, one of its superclasses or an interface any of them
  // implements (directly or through other interfaces) has one of the 12
  // signatures. Asks the VM through the main JVMTI environment; takes no
  // lock. A class whose interfaces JVMTI cannot list (not yet prepared) is
  // logged and answers false. Local references it makes are deleted.
  static bool isClassImplementsSQLInterfaces(JNIEnv* jni, jclass clazz);
};

// Rows of four texts (name, descriptor, instrumentation type, method type),
// ended by a row of nulls.
extern const char* const ourJ2EEMethodTable[][4];

#endif
