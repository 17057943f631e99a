/*
 * Turns the static J2EE method table into a hash set of J2EEMethod entries and the interface
 * signatures into a second set, both filled by a namespace-scope loader object during static
 * initialization. find tells whether a method read from a class matches a table row. It first
 * rejects by name length and first letter, using two flag arrays the loader fills, and only then
 * hashes a borrowed key that copies no text. isClassImplementsSQLInterfaces walks a loaded class
 * upward through its interfaces and superclasses via JVMTI and JNI, matching each signature
 * against the interface set.
 */
#include "classfile/J2EEHelper.h"

#include <cstdlib>
#include <cstring>

#include "foundation/JVMTIGlobals.h"
#include "foundation/JVMTIHelpers.h"
#include "foundation/KImmortal.h"
#include "foundation/KString.h"
#include "foundation/Logger.h"

// Rows 1-16 Connection, 17-27 Statement, 28-30 PreparedStatement, 31 Driver,
// 32 HttpServlet, 33 HttpJspPage, 34-35 RequestDispatcher, 36-38
// ServletRequest and ServletContext, 39-41 PageContext, 42-60 Context,
// 61-86 DirContext. Rows 1/17 and 36/37 repeat a key with the same numbers.
const char* const ourJ2EEMethodTable[][4] = {
    {"close", "()V", "4", "1"},                                                                                   // 1
    {"commit", "()V", "4", "1"},                                                                                  // 2
    {"createStatement", "(III)Ljava/sql/Statement;", "4", "1"},                                                   // 3
    {"createStatement", "(II)Ljava/sql/Statement;", "4", "1"},                                                    // 4
    {"createStatement", "()Ljava/sql/Statement;", "4", "1"},                                                      // 5
    {"prepareCall", "(Ljava/lang/String;III)Ljava/sql/CallableStatement;", "1", "1"},                             // 6
    {"prepareCall", "(Ljava/lang/String;II)Ljava/sql/CallableStatement;", "1", "1"},                              // 7
    {"prepareCall", "(Ljava/lang/String;)Ljava/sql/CallableStatement;", "1", "1"},                                // 8
    {"prepareStatement", "(Ljava/lang/String;I)Ljava/sql/PreparedStatement;", "1", "1"},                          // 9
    {"prepareStatement", "(Ljava/lang/String;[Ljava/lang/String;)Ljava/sql/PreparedStatement;", "1", "1"},        // 10
    {"prepareStatement", "(Ljava/lang/String;III)Ljava/sql/PreparedStatement;", "1", "1"},                        // 11
    {"prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", "1", "1"},                           // 12
    {"prepareStatement", "(Ljava/lang/String;II)Ljava/sql/PreparedStatement;", "1", "1"},                         // 13
    {"prepareStatement", "(Ljava/lang/String;[I)Ljava/sql/PreparedStatement;", "1", "1"},                         // 14
    {"rollback", "(Ljava/sql/Savepoint;)V", "4", "1"},                                                            // 15
    {"rollback", "()V", "4", "1"},                                                                                // 16
    {"close", "()V", "4", "1"},                                                                                   // 17
    {"execute", "(Ljava/lang/String;I)Z", "3", "1"},                                                              // 18
    {"execute", "(Ljava/lang/String;)Z", "3", "1"},                                                               // 19
    {"execute", "(Ljava/lang/String;[I)Z", "3", "1"},                                                             // 20
    {"execute", "(Ljava/lang/String;[Ljava/lang/String;)Z", "3", "1"},                                            // 21
    {"executeBatch", "()[I", "4", "1"},                                                                           // 22
    {"executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;", "3", "1"},                                       // 23
    {"executeUpdate", "(Ljava/lang/String;[I)I", "3", "1"},                                                       // 24
    {"executeUpdate", "(Ljava/lang/String;)I", "3", "1"},                                                         // 25
    {"executeUpdate", "(Ljava/lang/String;I)I", "3", "1"},                                                        // 26
    {"executeUpdate", "(Ljava/lang/String;[Ljava/lang/String;)I", "3", "1"},                                      // 27
    {"execute", "()Z", "2", "1"},                                                                                 // 28
    {"executeQuery", "()Ljava/sql/ResultSet;", "2", "1"},                                                         // 29
    {"executeUpdate", "()I", "2", "1"},                                                                           // 30
    {"connect", "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;", "3", "2"},                     // 31
    {"service", "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V", "5", "4"},  // 32
    {"_jspService", "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V", "5",
     "5"},                                                                                        // 33
    {"forward", "(Ljavax/servlet/ServletRequest;Ljavax/servlet/ServletResponse;)V", "2", "6"},    // 34
    {"include", "(Ljavax/servlet/ServletRequest;Ljavax/servlet/ServletResponse;)V", "2", "6"},    // 35
    {"getRequestDispatcher", "(Ljava/lang/String;)Ljavax/servlet/RequestDispatcher;", "1", "6"},  // 36
    {"getRequestDispatcher", "(Ljava/lang/String;)Ljavax/servlet/RequestDispatcher;", "1", "6"},  // 37
    {"getNamedDispatcher", "(Ljava/lang/String;)Ljavax/servlet/RequestDispatcher;", "1", "6"},    // 38
    {"forward", "(Ljava/lang/String;)V", "3", "6"},                                               // 39
    {"include", "(Ljava/lang/String;)V", "3", "6"},                                               // 40
    {"include", "(Ljava/lang/String;Z)V", "3", "6"},                                              // 41
    {"list", "(Ljava/lang/String;)Ljavax/naming/NamingEnumeration;", "3", "7"},                   // 42
    {"lookup", "(Ljava/lang/String;)Ljava/lang/Object;", "3", "7"},                               // 43
    {"bind", "(Ljava/lang/String;Ljava/lang/Object;)V", "3", "7"},                                // 44
    {"listBindings", "(Ljava/lang/String;)Ljavax/naming/NamingEnumeration;", "3", "7"},           // 45
    {"lookupLink", "(Ljava/lang/String;)Ljava/lang/Object;", "3", "7"},                           // 46
    {"rebind", "(Ljava/lang/String;Ljava/lang/Object;)V", "3", "7"},                              // 47
    {"unbind", "(Ljava/lang/String;)V", "3", "7"},                                                // 48
    {"list", "(Ljavax/naming/Name;)Ljavax/naming/NamingEnumeration;", "4", "7"},                  // 49
    {"lookup", "(Ljavax/naming/Name;)Ljava/lang/Object;", "4", "7"},                              // 50
    {"rename", "(Ljavax/naming/Name;Ljavax/naming/Name;)V", "4", "7"},                            // 51
    {"bind", "(Ljavax/naming/Name;Ljava/lang/Object;)V", "4", "7"},                               // 52
    {"composeName", "(Ljavax/naming/Name;Ljavax/naming/Name;)Ljavax/naming/Name;", "4", "7"},     // 53
    {"createSubcontext", "(Ljavax/naming/Name;)Ljavax/naming/Context;", "4", "7"},                // 54
    {"destroySubcontext", "(Ljavax/naming/Name;)V", "4", "7"},                                    // 55
    {"getNameParser", "(Ljavax/naming/Name;)Ljavax/naming/NameParser;", "4", "7"},                // 56
    {"listBindings", "(Ljavax/naming/Name;)Ljavax/naming/NamingEnumeration;", "4", "7"},          // 57
    {"lookupLink", "(Ljavax/naming/Name;)Ljava/lang/Object;", "4", "7"},                          // 58
    {"rebind", "(Ljavax/naming/Name;Ljava/lang/Object;)V", "4", "7"},                             // 59
    {"unbind", "(Ljavax/naming/Name;)V", "4", "7"},                                               // 60
    {"search",
     "(Ljava/lang/String;Ljava/lang/String;[Ljava/lang/Object;Ljavax/naming/directory/SearchControls;)Ljavax/naming/"
     "NamingEnumeration;",
     "3", "7"},  // 61
    {"search",
     "(Ljava/lang/String;Ljavax/naming/directory/Attributes;[Ljava/lang/String;)Ljavax/naming/NamingEnumeration;", "3",
     "7"},  // 62
    {"search", "(Ljava/lang/String;Ljavax/naming/directory/Attributes;)Ljavax/naming/NamingEnumeration;", "3",
     "7"},  // 63
    {"search",
     "(Ljava/lang/String;Ljava/lang/String;Ljavax/naming/directory/SearchControls;)Ljavax/naming/NamingEnumeration;",
     "3", "7"},                                                                                                 // 64
    {"getAttributes", "(Ljava/lang/String;)Ljavax/naming/directory/Attributes;", "3", "7"},                     // 65
    {"getAttributes", "(Ljava/lang/String;[Ljava/lang/String;)Ljavax/naming/directory/Attributes;", "3", "7"},  // 66
    {"bind", "(Ljava/lang/String;Ljava/lang/Object;Ljavax/naming/directory/Attributes;)V", "3", "7"},           // 67
    {"createSubcontext", "(Ljava/lang/String;Ljavax/naming/directory/Attributes;)Ljavax/naming/directory/DirContext;",
     "3", "7"},                                                                                          // 68
    {"rebind", "(Ljava/lang/String;Ljava/lang/Object;Ljavax/naming/directory/Attributes;)V", "3", "7"},  // 69
    {"getSchema", "(Ljava/lang/String;)Ljavax/naming/directory/DirContext;", "3", "7"},                  // 70
    {"getSchemaClassDefinition", "(Ljava/lang/String;)Ljavax/naming/directory/DirContext;", "3", "7"},   // 71
    {"modifyAttributes", "(Ljava/lang/String;ILjavax/naming/directory/Attributes;)V", "3", "7"},         // 72
    {"modifyAttributes", "(Ljava/lang/String;[Ljavax/naming/directory/ModificationItem;)V", "3", "7"},   // 73
    {"search", "(Ljavax/naming/Name;Ljavax/naming/directory/Attributes;)Ljavax/naming/NamingEnumeration;", "4",
     "7"},  // 74
    {"search",
     "(Ljavax/naming/Name;Ljava/lang/String;[Ljava/lang/Object;Ljavax/naming/directory/SearchControls;)Ljavax/naming/"
     "NamingEnumeration;",
     "4", "7"},  // 75
    {"search",
     "(Ljavax/naming/Name;Ljava/lang/String;Ljavax/naming/directory/SearchControls;)Ljavax/naming/NamingEnumeration;",
     "4", "7"},  // 76
    {"search",
     "(Ljavax/naming/Name;Ljavax/naming/directory/Attributes;[Ljava/lang/String;)Ljavax/naming/NamingEnumeration;", "4",
     "7"},                                                                                                       // 77
    {"getAttributes", "(Ljavax/naming/Name;[Ljava/lang/String;)Ljavax/naming/directory/Attributes;", "4", "7"},  // 78
    {"getAttributes", "(Ljavax/naming/Name;)Ljavax/naming/directory/Attributes;", "4", "7"},                     // 79
    {"bind", "(Ljavax/naming/Name;Ljava/lang/Object;Ljavax/naming/directory/Attributes;)V", "4", "7"},           // 80
    {"createSubcontext", "(Ljavax/naming/Name;Ljavax/naming/directory/Attributes;)Ljavax/naming/directory/DirContext;",
     "4", "7"},                                                                                           // 81
    {"rebind", "(Ljavax/naming/Name;Ljava/lang/Object;Ljavax/naming/directory/Attributes;)V", "4", "7"},  // 82
    {"getSchema", "(Ljavax/naming/Name;)Ljavax/naming/directory/DirContext;", "4", "7"},                  // 83
    {"getSchemaClassDefinition", "(Ljavax/naming/Name;)Ljavax/naming/directory/DirContext;", "4", "7"},   // 84
    {"modifyAttributes", "(Ljavax/naming/Name;ILjavax/naming/directory/Attributes;)V", "4", "7"},         // 85
    {"modifyAttributes", "(Ljavax/naming/Name;[Ljavax/naming/directory/ModificationItem;)V", "4", "7"},   // 86
    {nullptr, nullptr, nullptr, nullptr},
};

// Signatures in the L<name>; form that GetClassSignature reports, which
// isClassImplementsSQLInterfaces matches against. The set holds these pointers, so the array's
// static storage must outlive it.
static const char* const ourJ2EEInterfaceNames[] = {
    "Ljava/sql/Connection;",
    "Ljava/sql/Statement;",
    "Ljava/sql/PreparedStatement;",
    "Ljava/sql/Driver;",
    "Ljavax/servlet/http/HttpServlet;",
    "Ljavax/servlet/jsp/HttpJspPage;",
    "Ljavax/servlet/RequestDispatcher;",
    "Ljavax/servlet/ServletRequest;",
    "Ljavax/servlet/ServletContext;",
    "Ljavax/servlet/jsp/PageContext;",
    "Ljavax/naming/Context;",
    "Ljavax/naming/directory/DirContext;",
};

// Never destroyed: daemon threads may still parse classes while the process
// exits (see KImmortal).
static KImmortal<KSet<const J2EEMethod*>> ourAllMethodsCell(256);
static KImmortal<KSet<const char*>> ourAllInterfaceNamesCell(64);
// These references and their cells are defined before the loader object, so within this one
// translation unit's initialization order they are bound before the loader adds to them.
KSet<const J2EEMethod*>& J2EEHelper::ourAllMethods = ourAllMethodsCell.myValue;
KSet<const char*>& J2EEHelper::ourAllInterfaceNames = ourAllInterfaceNamesCell.myValue;

namespace {

// Name lengths and first letters of the table's methods: most methods of a
// class match neither, and are turned away before their key is hashed.
const int MAX_NAME_LENGTH = 64;
// Indexed by name length. find checks 0 < length < MAX_NAME_LENGTH before reading it, but the
// loader indexes by strlen without that check, so every table name must stay shorter than
// MAX_NAME_LENGTH.
bool ourNameLengths[MAX_NAME_LENGTH];
// Indexed by the first byte as unsigned char, so bytes above 0x7F give 128-255 rather than a
// negative index.
bool ourNameStarts[256];

// Fills both sets when the library loads.
struct J2EETableLoader {
  // Runs once, during static initialization. The three loops fill independent structures, so their
  // order does not matter, and both table loops stop at the all-null row.
  J2EETableLoader() {
    for (int i = 0; ourJ2EEMethodTable[i][0] != nullptr; i++) {
      const char* name = ourJ2EEMethodTable[i][0];
      // Example: "commit" sets ourNameLengths[6] and ourNameStarts['c'].
      ourNameLengths[strlen(name)] = true;
      ourNameStarts[(unsigned char)name[0]] = true;
    }
    for (const char* name : ourJ2EEInterfaceNames) {
      J2EEHelper::ourAllInterfaceNames.add(name);
    }
    for (int i = 0; ourJ2EEMethodTable[i][0] != nullptr; i++) {
      const char* const* row = ourJ2EEMethodTable[i];
      // The table repeats two keys with the same numbers; the entry
      // already in the set serves, and the copy is not kept.
      J2EEMethod* method = new J2EEMethod(row[0], row[1], atoi(row[2]), atoi(row[3]));
      // contains compares through kmap_equal, by name and descriptor only, so rows 17 and 37 match
      // rows 1 and 36 and the set ends with 84 entries.
      if (J2EEHelper::ourAllMethods.contains(method)) {
        delete method;
      } else {
        J2EEHelper::ourAllMethods.add(method);
      }
    }
  }
};

// The only instance. All the work is in its constructor, and nothing refers to it afterward.
J2EETableLoader ourJ2EETableLoader;

}  // namespace

// Example: a method named hashCode has length 8, which rollback also has, but no table name starts
// with 'h', so find returns nullptr without hashing. Only names passing both flags get a key
// built.
const J2EEMethod* J2EEHelper::find(const char* name, int nameLength, const char* descriptor, int descriptorLength) {
  // The length bounds are tested before ourNameLengths is indexed, and since nameLength > 0,
  // name[0] is readable.
  if (nameLength <= 0 || nameLength >= MAX_NAME_LENGTH || !ourNameLengths[nameLength] ||
      !ourNameStarts[(unsigned char)name[0]]) {
    return nullptr;
  }
  // The key points into the caller's texts and frees nothing, so it must not outlive them. It
  // lives only for this call.
  J2EEMethod key = J2EEMethod::borrowed(name, nameLength, descriptor, descriptorLength);
  // Hashing and comparing go through kmap_hashCode and kmap_equal, so the key's zero numbers do
  // not matter. A negative slot means the method is absent.
  int slot = ourAllMethods.get_index(&key);
  // Returns the stored table entry, which carries the instrumentation and method types, rather
  // than the key.
  return slot >= 0 ? ourAllMethods.slotKey(slot) : nullptr;
}

// Recursion depth follows the interface and superclass chains, and each level holds its own local
// references until it returns.
bool J2EEHelper::isClassImplementsSQLInterfaces(JNIEnv* jni, jclass clazz) {
  KJVMTIMemory<char> signature;
  check_JVMTI_error(ourJVMTI->GetClassSignature(clazz, signature.receive(), nullptr));
  // A match on the class itself, for example an interface whose signature is
  // Ljava/sql/Connection;, ends the walk here without listing interfaces.
  if (ourAllInterfaceNames.contains(signature.get())) {
    return true;
  }
  jint count = 0;
  KJVMTIMemory<jclass> interfaces;
  // Lists only the direct interfaces. For an interface, JVMTI returns its direct superinterfaces,
  // so the recursive call on each interface reaches the rest of the hierarchy.
  jvmtiError error = ourJVMTI->GetImplementedInterfaces(clazz, &count, interfaces.receive());
  if (error != JVMTI_ERROR_NONE) {
    Logger::message(KString("ImplementsSQLInterfaces: result=") + KString((long)error) + " class=" +
                    signature.get());
    return false;
  }
  // JVMTI made a local reference per interface at once, and each level of
  // the walk adds its own; JNI promises room for only 16 per native call.
  if (jni->EnsureLocalCapacity(count + 4) != JNI_OK) {
    jni->ExceptionClear();
  }
  bool found = false;
  for (jint i = 0; i < count; i++) {
    jclass interface = interfaces.get()[i];
    // Every reference is let go, also those after a match.
    if (!found && isClassImplementsSQLInterfaces(jni, interface)) {
      found = true;
    }
    jni->DeleteLocalRef(interface);
  }
  if (found) {
    return true;
  }
  // Reached only when no interface matched. For java.lang.Object or an interface, GetSuperclass
  // returns null and the answer is false.
  jclass superclass = jni->GetSuperclass(clazz);
  if (superclass == nullptr) {
    return false;
  }
  const bool result = isClassImplementsSQLInterfaces(jni, superclass);
  // Deleted only after the recursive call returns, so each level holds at most one superclass
  // reference.
  jni->DeleteLocalRef(superclass);
  return result;
}
