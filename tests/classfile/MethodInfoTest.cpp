/*
 * Tests MethodInfo on classes built by ClassBuilder and read back by ClassFile::parse. It covers
 * splitting descriptors into parameter and return types, J2EE classification by name and
 * descriptor, access-flag queries and changes, and writing a method back out.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"

namespace {

// Each method gets flags 0x0401 and no attributes; FlagsAndWriting checks that these read as
// public and not static.
std::unique_ptr<ClassFile> parseMethods(const std::vector<std::pair<std::string, std::string>>& methods) {
  ClassBuilder b;
  for (const auto& m : methods) {
    b.addMethod(0x0401, m.first, m.second);
  }
  KVector<unsigned char> input = b.buildVector();
  DataInput in(input);
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, nullptr));
  EXPECT_TRUE(classFile);
  return classFile;
}

}  // namespace

TEST(MethodInfo, DescriptorParts) {
  struct Case {
    const char* descriptor;
    std::vector<std::string> parameters;
    const char* returnType;
    bool isVoid;
  } cases[] = {
      {"(I[JLjava/lang/String;[[Ljava/lang/Object;)V",
       {"I", "[J", "Ljava/lang/String;", "[[Ljava/lang/Object;"},
       "V",
       true},
      {"()Ljava/sql/ResultSet;", {}, "Ljava/sql/ResultSet;", false},
      {"(Ljava/lang/String;)[I", {"Ljava/lang/String;"}, "[I", false},
      {"(DZ)J", {"D", "Z"}, "J", false},
      // Malformed descriptors from a class file: parts end at the ')'.
      {"(Ljava/lang/String)V", {"Ljava/lang/String"}, "V", true},
      {"([)V", {"["}, "V", true},
      {"I", {}, "I", false},
  };
  // Parts come out as written, even malformed: for 'I', with no parentheses, there are no
  // parameters and the whole text is the return type; isVoid holds only for a 'V' return.
  for (const Case& c : cases) {
    std::unique_ptr<ClassFile> classFile = parseMethods({{"m", c.descriptor}});
    const MethodInfo* method = classFile->getMethods().get(0);
    KVectorSafe<KString> parameters(4);
    method->getParameterTypes(parameters);
    ASSERT_EQ((int)c.parameters.size(), parameters.size()) << c.descriptor;
    for (int i = 0; i < parameters.size(); i++) {
      EXPECT_EQ(c.parameters[(size_t)i], parameters.get(i).c_str()) << c.descriptor;
    }
    EXPECT_STREQ(c.returnType, method->getReturnType().c_str()) << c.descriptor;
    EXPECT_EQ(c.isVoid, method->isVoid()) << c.descriptor;
  }
}

TEST(MethodInfo, J2EEClassificationByNameAndDescriptor) {
  struct Case {
    const char* name;
    const char* descriptor;
    int instrumentationType;
    int methodType;
  } cases[] = {
      {"executeQuery", "(Ljava/lang/String;)Ljava/sql/ResultSet;", 3, 1},
      {"executeQuery", "()Ljava/sql/ResultSet;", 2, 1},
      {"executeQuery", "(I)Ljava/sql/ResultSet;", 0, 0},
      {"close", "()V", 4, 1},
      {"execute", "()Z", 2, 1},
      {"service", "(Ljavax/servlet/http/HttpServletRequest;Ljavax/servlet/http/HttpServletResponse;)V", 5, 4},
      {"lookup", "(Ljava/lang/String;)Ljava/lang/Object;", 3, 7},
      {"prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;", 1, 1},
      {"toString", "()Ljava/lang/String;", 0, 0},
  };
  // The same name with another descriptor can classify differently or not at all: executeQuery
  // with an int parameter gets 0 and 0, as does the unlisted toString.
  for (const Case& c : cases) {
    std::unique_ptr<ClassFile> classFile = parseMethods({{c.name, c.descriptor}});
    const MethodInfo* method = classFile->getMethods().get(0);
    EXPECT_EQ(c.instrumentationType, method->getJ2EEInstrumentationType()) << c.name << c.descriptor;
    EXPECT_EQ(c.methodType, method->getJ2EEMethodType()) << c.name << c.descriptor;
  }
  // A method made by the model is never classified.
  std::unique_ptr<ClassFile> classFile = parseMethods({});
  // findOrCreateMethod returns the index of the method it adds, which is then looked up by that
  // index.
  int index = classFile->findOrCreateMethod(KString("close"), KString("()V"), 1);
  EXPECT_EQ(0, classFile->getMethods().get(index)->getJ2EEInstrumentationType());
}

TEST(MethodInfo, FlagsAndWriting) {
  std::unique_ptr<ClassFile> classFile = parseMethods({{"m", "()V"}});
  MethodInfo* method = classFile->getMethods().get(0);
  EXPECT_TRUE(method->isPublic());
  EXPECT_FALSE(method->isStatic());
  EXPECT_FALSE(method->isNative());
  // Flags 0x0108 read as native and static; the two 1s come back as the name and descriptor
  // indices in the written bytes.
  MethodInfo fresh(0x0108, 1, 1, classFile->getConstantPool());
  EXPECT_TRUE(fresh.isNative());
  EXPECT_TRUE(fresh.isStatic());
  fresh.makeNotNative();
  fresh.setAbstract();
  // Dropping native and setting abstract keeps the static bit, turning 0x0108 into 0x0408.
  EXPECT_EQ(0x0408, fresh.getAccessFlags());
  KVector<unsigned char> out(8);
  DataOutput o(out);
  fresh.writeTo(o);
  // Written as flags, name index, descriptor index and an attribute count of zero, each two bytes
  // big-endian.
  EXPECT_EQ(Bytes({0x04, 0x08, 0, 1, 0, 1, 0, 0}), toBytes(out));
}
