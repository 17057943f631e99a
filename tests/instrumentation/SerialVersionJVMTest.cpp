// Native wrapping against the JVM's own serialVersionUID: each class shape is
// defined as built and as wrapped, each in a class loader of its own, and
// java.io.ObjectStreamClass must give both the same value; where the class
// declares none, the value computed from the class file must be the JVM's.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "classfile/SerialVersionUID.h"
#include "instrumentation/NativeMethodWrapper.h"
#include "tests/support/TestJVM.h"

namespace {

// JVM access flag bits. Class, method and field flags reuse bits, so SUPER equals SYNCHRONIZED,
// BRIDGE shares 0x0040 with volatile, and VARARGS equals TRANSIENT; each name is used only on its
// own kind of member.
const int PUBLIC = 0x0001, PRIVATE = 0x0002, PROTECTED = 0x0004, STATIC = 0x0008, FINAL = 0x0010,
          SUPER = 0x0020, SYNCHRONIZED = 0x0020, BRIDGE = 0x0040, VARARGS = 0x0080, TRANSIENT = 0x0080, NATIVE = 0x0100,
          ABSTRACT = 0x0400, STRICT = 0x0800, SYNTHETIC = 0x1000, ENUM = 0x4000;

// Returns the pending exception's toString text and clears it, or "" when none is pending, which
// callers read as success. The exception is cleared first because other JNI calls are not allowed
// while one is pending. If toString itself throws or gives null, the text falls back to "an
// exception".
std::string pendingException(JNIEnv* env) {
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown == nullptr) {
    return "";
  }
  env->ExceptionClear();
  jclass throwable = env->FindClass("java/lang/Throwable");
  jmethodID toString = env->GetMethodID(throwable, "toString", "()Ljava/lang/String;");
  auto text = static_cast<jstring>(env->CallObjectMethod(thrown, toString));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    text = nullptr;
  }
  const char* chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
  std::string result = chars != nullptr ? chars : "an exception";
  if (chars != nullptr) {
    env->ReleaseStringUTFChars(text, chars);
  }
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(throwable);
  env->DeleteLocalRef(thrown);
  return result;
}

// The class defined in a new URLClassLoader, or nullptr with the reason.
jclass define(JNIEnv* env, const std::string& name, const Bytes& bytes, std::string* op_error) {
  // A new loader with no URLs on each call lets one class name be defined twice, once as built and
  // once as wrapped.
  jclass urls = env->FindClass("java/net/URL");
  jobjectArray none = env->NewObjectArray(0, urls, nullptr);
  jclass loaderClass = env->FindClass("java/net/URLClassLoader");
  jobject loader = env->NewObject(loaderClass, env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;)V"), none);
  jclass defined = env->DefineClass(name.c_str(), loader, reinterpret_cast<const jbyte*>(bytes.data()),
                                    static_cast<jsize>(bytes.size()));
  *op_error = pendingException(env);
  env->DeleteLocalRef(urls);
  env->DeleteLocalRef(none);
  env->DeleteLocalRef(loaderClass);
  env->DeleteLocalRef(loader);
  return defined;
}

// ObjectStreamClass.lookup(c).getSerialVersionUID(); false with the reason
// when the class is not Serializable or the call throws.
bool serialVersionUID(JNIEnv* env, jclass c, jlong* op_value, std::string* op_error) {
  jclass streamClass = env->FindClass("java/io/ObjectStreamClass");
  jobject descriptor = env->CallStaticObjectMethod(
      streamClass, env->GetStaticMethodID(streamClass, "lookup", "(Ljava/lang/Class;)Ljava/io/ObjectStreamClass;"), c);
  *op_error = pendingException(env);
  bool ok = false;
  // lookup returns null without throwing for a class that is not Serializable, and that gets a
  // reason of its own. op_value is written only when a descriptor exists.
  if (op_error->empty() && descriptor == nullptr) {
    *op_error = "not Serializable";
  } else if (op_error->empty()) {
    *op_value = env->CallLongMethod(descriptor, env->GetMethodID(streamClass, "getSerialVersionUID", "()J"));
    *op_error = pendingException(env);
    ok = op_error->empty();
  }
  env->DeleteLocalRef(descriptor);
  env->DeleteLocalRef(streamClass);
  return ok;
}

Bytes code(ClassBuilder& b, const Bytes& instructions, int maxStack, int maxLocals) {
  return b.attribute("Code", ClassBuilder::codeBody(maxStack, maxLocals, instructions));
}

// A constructor of the given descriptor that calls the super class's
// no-argument one (or superDescriptor with its arguments taken from its own).
void addConstructor(ClassBuilder& b, int access, const std::string& descriptor, const std::string& superDescriptor = "()V",
                    const Bytes& loads = {}) {
  // The body loads the receiver, then any argument loads the caller supplies, then calls the super
  // constructor through the Methodref index split into big-endian bytes, then returns. max_stack
  // and max_locals of 3 cover the receiver plus the enum case's String and int.
  int ref = b.methodRef(b.superName, "<init>", superDescriptor);
  Bytes instructions = {0x2A};
  instructions.insert(instructions.end(), loads.begin(), loads.end());
  instructions.insert(instructions.end(), {0xB7, (unsigned char)(ref >> 8), (unsigned char)ref, 0xB1});
  b.addMethod(access, "<init>", descriptor, {code(b, instructions, 3, 3)});
}

void addReturn(ClassBuilder& b, int access, const std::string& name) {
  // An instance method needs one local for this; a static one needs none.
  b.addMethod(access, name, "()V", {code(b, {0xB1}, 0, (access & STATIC) ? 0 : 1)});
}

// One InnerClasses row: inner as a member of p/Outer, under simple name M, with the given flags.
Bytes innerClassesRow(ClassBuilder& b, const std::string& inner, int flags) {
  return ByteWriter().u2(b.cls(inner)).u2(b.cls("p/Outer")).u2(b.utf8("M")).u2(flags).bytes;
}

void innerClasses(ClassBuilder& b, const std::vector<Bytes>& rows) {
  ByteWriter body;
  // The attribute body is the row count as a u2, followed by the rows exactly as given.
  body.u2((int)rows.size());
  for (const Bytes& row : rows) {
    body.raw(row);
  }
  b.addClassAttribute(b.attribute("InnerClasses", body.bytes));
}

// A Serializable class with a public constructor and one public native.
void serializableBase(ClassBuilder& b) {
  b.interfaces = {"java/io/Serializable"};
  addConstructor(b, PUBLIC, "()V");
  b.addMethod(PUBLIC | NATIVE, "work", "(ILjava/lang/String;)J");
}

// A Serializable class in the form of a record (version 61, super class
// Record, a Record attribute) with the given access flags and a native.
void recordShape(ClassBuilder& b, int access) {
  // Version 61, Record as super and a Record attribute with zero components; the caller's access
  // decides whether FINAL is among the class flags.
  b.major = 61;
  b.superName = "java/lang/Record";
  b.access = access;
  b.interfaces = {"java/io/Serializable"};
  addConstructor(b, PUBLIC, "()V");
  b.addMethod(PUBLIC | NATIVE, "work", "()V");
  b.addClassAttribute(b.attribute("Record", ByteWriter().u2(0).bytes));
}

struct Shape {
  const char* what;
  std::function<void(ClassBuilder&)> build;
  int wrapped;            // natives that must come out wrapped
  bool declaresField;     // the wrapped class gets the serialVersionUID field
};

// Counts methods whose names carry the $$CVP$$ prefix; the test compares this count with the
// number of natives expected to be wrapped.
int countPrefixed(const ClassFile& classFile) {
  int n = 0;
  for (int i = 0; i < classFile.getMethods().size(); i++) {
    n += classFile.getMethods().get(i)->getName().startsWith("$$CVP$$") ? 1 : 0;
  }
  return n;
}

TEST(SerialVersionJVM, WrappedClassesKeepTheValueTheJVMGivesTheOriginal) {
  const std::vector<Shape> shapes = {
      {"fields, constructors and natives of every access", [](ClassBuilder& b) {
         // The six natives here (work, make, secret, locked, strict, odd) are the wrapped count of
         // 6; the plain method is not counted.
         serializableBase(b);
         b.addField(PRIVATE, "a", "I");
         b.addField(PRIVATE | STATIC, "hidden", "J");
         b.addField(PRIVATE | TRANSIENT, "gone", "I");
         b.addField(PUBLIC, "text", "Ljava/lang/String;");
         b.addField(STATIC | 0x0040, "shared", "I");  // volatile
         b.addField(PROTECTED | FINAL, "list", "[Ljava/util/List;");
         addConstructor(b, PRIVATE, "(I)V");
         addConstructor(b, PROTECTED, "(Ljava/lang/String;)V");
         b.addMethod(STATIC | NATIVE, "make", "()[Ljava/lang/Object;");
         b.addMethod(PRIVATE | NATIVE, "secret", "()V");
         b.addMethod(PUBLIC | FINAL | SYNCHRONIZED | NATIVE, "locked", "(D)D");
         b.addMethod(PUBLIC | STRICT | NATIVE, "strict", "()F");
         b.addMethod(PUBLIC | BRIDGE | VARARGS | SYNTHETIC | NATIVE, "odd", "([I)V");
         addReturn(b, PUBLIC, "plain");
       }, 6, true},
      {"a static initialiser", [](ClassBuilder& b) {
         serializableBase(b);
         addReturn(b, STATIC, "<clinit>");
       }, 1, true},
      {"an old class's initialiser not marked static", [](ClassBuilder& b) {
         // Before class version 51, the JVM takes a method named <clinit> as the initialiser
         // whatever its flags, so the missing STATIC still counts.
         b.major = 49;
         serializableBase(b);
         addReturn(b, 0, "<clinit>");
       }, 1, true},
      {"a protected member class", [](ClassBuilder& b) {
         serializableBase(b);
         // The row names this class itself, so its PROTECTED | STATIC flags are the ones that
         // apply to the class being hashed.
         innerClasses(b, {innerClassesRow(b, b.thisName, PROTECTED | STATIC)});
       }, 1, true},
      {"a final member class whose row follows another class's", [](ClassBuilder& b) {
         serializableBase(b);
         // The first row describes another class, so the lookup must pass over it to reach this
         // class's PRIVATE | FINAL row.
         innerClasses(b, {innerClassesRow(b, "p/Other", PUBLIC | STATIC),
                          innerClassesRow(b, b.thisName, PRIVATE | FINAL)});
       }, 1, true},
      // Java 17 hashes its constructors, 25 does not: it stays as it is.
      {"a member row that calls the class an interface", [](ClassBuilder& b) {
         serializableBase(b);
         // 0x0200 is the interface bit, here set in a row for a class that is not an interface.
         innerClasses(b, {innerClassesRow(b, b.thisName, PUBLIC | 0x0200 | ABSTRACT)});
       }, 0, false},
      {"field names that sort otherwise as bytes", [](ClassBuilder& b) {
         serializableBase(b);
         for (const char* name : {"f~", "f\xC0\x80", "f\x01", "f\xC3\xA9", "f\xED\xA0\xBD\xED\xB8\x80", "f\xEF\xBF\xBF"}) {
           // Six public int fields that differ only after "f"; the default value hashes fields in
           // name order, so the computed value depends on sorting these names as the JVM does.
           b.addField(PUBLIC, name, "I");
         }
       }, 1, true},
      {"static fields of one name with two types", [](ClassBuilder& b) {
         serializableBase(b);
         // A class file may hold two fields of one name when their descriptors differ: x first as
         // J, then w, then x as I.
         b.addField(PUBLIC | STATIC, "x", "J");
         b.addField(PUBLIC | STATIC, "w", "I");
         b.addField(PUBLIC | STATIC, "x", "I");
       }, 1, true},
      {"several interfaces", [](ClassBuilder& b) {
         serializableBase(b);
         // Assigned after serializableBase, replacing its single interface with three in this
         // order.
         b.interfaces = {"java/lang/Runnable", "java/io/Serializable", "java/lang/Cloneable"};
       }, 1, true},
      {"Serializable through its super class", [](ClassBuilder& b) {
         // Set before serializableBase, which leaves superName alone. The interfaces are cleared
         // after it, so Serializable comes only through ArrayList.
         b.superName = "java/util/ArrayList";
         serializableBase(b);
         b.interfaces = {};
       }, 1, true},
      {"Externalizable", [](ClassBuilder& b) {
         serializableBase(b);
         // Externalizable replaces Serializable, and the two extra natives bring the wrapped count
         // to 3.
         b.interfaces = {"java/io/Externalizable"};
         b.addMethod(PUBLIC | NATIVE, "writeExternal", "(Ljava/io/ObjectOutput;)V");
         b.addMethod(PUBLIC | NATIVE, "readExternal", "(Ljava/io/ObjectInput;)V");
       }, 3, true},
      {"a name beyond ASCII", [](ClassBuilder& b) {
         // Overrides the p/ShapeN name set before build runs, so define and the hash both see this
         // multi-byte name.
         b.thisName = "p/\xC3\x9Cnic\xC3\xB6" "de";
         serializableBase(b);
       }, 1, true},
      {"private natives only", [](ClassBuilder& b) {
         // No serializableBase: only a constructor and two private natives, both expected to be
         // wrapped without a field being added.
         b.interfaces = {"java/io/Serializable"};
         addConstructor(b, PUBLIC, "()V");
         b.addMethod(PRIVATE | NATIVE, "inner", "()V");
         b.addMethod(PRIVATE | STATIC | NATIVE, "innerStatic", "(I)I");
       }, 2, false},
      {"a declared serialVersionUID", [](ClassBuilder& b) {
         serializableBase(b);
         // A long constant whose pool index becomes the field's ConstantValue, so the class
         // declares its own value.
         int value = b.longConstant(0, 42);
         b.addField(PRIVATE | STATIC | FINAL, "serialVersionUID", "J",
                    {b.attribute("ConstantValue", ByteWriter().u2(value).bytes)});
       }, 1, false},
      {"a field serialVersionUID the runtime passes by", [](ClassBuilder& b) {
         serializableBase(b);
         b.addField(PRIVATE, "serialVersionUID", "J");
         b.addMethod(PRIVATE | NATIVE, "inner", "()V");
       }, 1, false},
      {"an enum", [](ClassBuilder& b) {
         b.superName = "java/lang/Enum";
         b.access = PUBLIC | FINAL | SUPER | ENUM;
         // Enum's constructor takes a name and an ordinal, so the loads pass on this constructor's
         // own two arguments.
         addConstructor(b, PRIVATE, "(Ljava/lang/String;I)V", "(Ljava/lang/String;I)V", {0x2B, 0x1C});
         b.addMethod(PUBLIC | NATIVE, "work", "()V");
       }, 1, false},
      // Records: the runtime neither computes nor checks their value.
      {"a record", [](ClassBuilder& b) { recordShape(b, PUBLIC | FINAL | SUPER); }, 1, false},
      // Class.isRecord wants FINAL among the modifiers too: these are none.
      {"a record whose member row is not final", [](ClassBuilder& b) {
         recordShape(b, PUBLIC | FINAL | SUPER);
         innerClasses(b, {innerClassesRow(b, b.thisName, PUBLIC | STATIC)});
       }, 1, true},
      {"a record's shape without the final flag", [](ClassBuilder& b) { recordShape(b, PUBLIC | SUPER | ABSTRACT); },
       1, true},
      {"a strictfp native of a version 61 class", [](ClassBuilder& b) {
         b.major = 61;
         serializableBase(b);
         b.addMethod(PUBLIC | STRICT | NATIVE, "strict", "()D");
       }, 2, true},
  };
  JNIEnv* env = TestJVM::env();
  int shapeNumber = 0;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    ClassBuilder b;
    b.thisName = "p/Shape" + std::to_string(shapeNumber++);
    shape.build(b);
    const Bytes original = b.build();
    // One local frame per shape holds the classes, loaders and descriptors this iteration makes;
    // popping it at the end releases them together.
    ASSERT_EQ(env->PushLocalFrame(16), 0);
    std::string error;
    jclass originalClass = define(env, b.thisName, original, &error);
    ASSERT_NE(originalClass, nullptr) << error;
    jlong expected = 0;
    ASSERT_TRUE(serialVersionUID(env, originalClass, &expected, &error)) << error;

    auto model = parseClass(original);
    int64_t computed = 0;
    // The class file's own computation is compared only where the runtime computes a default: no
    // declared value, no serialVersionUID field the runtime passes by, and a computation that
    // succeeds.
    if (declaredSerialVersionUID(*model) == DeclaredSerialVersionUID::kNone && !hasUncheckedSerialVersionUID(*model) &&
        computeDefaultSerialVersionUID(*model, &computed)) {
      EXPECT_EQ(computed, expected) << "the value computed from the class file";
    }
    // Counted before wrapping, so the growth by one field can be checked when declaresField is
    // set.
    const int fieldsBefore = model->getFields().size();
    // wrapNativeMethods must report a change exactly when at least one native is expected to be
    // wrapped.
    EXPECT_EQ(wrapNativeMethods(model.get()), shape.wrapped > 0);
    EXPECT_EQ(countPrefixed(*model), shape.wrapped);
    EXPECT_EQ(model->getFields().size(), fieldsBefore + (shape.declaresField ? 1 : 0));

    // The wrapped model is written back to bytes and defined under the same name, in a new loader
    // of its own.
    jclass wrappedClass = define(env, b.thisName, writeClass(*model), &error);
    ASSERT_NE(wrappedClass, nullptr) << error;
    jlong wrappedValue = 0;
    ASSERT_TRUE(serialVersionUID(env, wrappedClass, &wrappedValue, &error)) << error;
    EXPECT_EQ(wrappedValue, expected) << "the wrapped class's value";
    env->PopLocalFrame(nullptr);
  }
  expectNoJNIWarnings();
}

}  // namespace
