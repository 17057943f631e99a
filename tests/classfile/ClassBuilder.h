#ifndef CVP_TESTS_CLASSFILE_CLASSBUILDER_H
#define CVP_TESTS_CLASSFILE_CLASSBUILDER_H

// Assembles class-file bytes for the tests: a constant pool built entry by
// entry, methods with Code attributes and any other attribute as raw bytes;
// and the parse and write steps the tests share.

#include <memory>
#include <string>
#include <vector>

#include "classfile/ClassFile.h"
#include "foundation/KVector.h"

typedef std::vector<unsigned char> Bytes;

struct ByteWriter {
  Bytes bytes;
  ByteWriter& u1(int v) {
    bytes.push_back((unsigned char)v);
    return *this;
  }
  ByteWriter& u2(int v) { return u1(v >> 8).u1(v); }
  ByteWriter& u4(int v) { return u2((int)((unsigned)v >> 16)).u2(v); }
  ByteWriter& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& text(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
};

class ClassBuilder {
 public:
  ClassBuilder();

  // Pool entries; each returns its index.
  int utf8(const std::string& text);
  int cls(const std::string& name);
  int string(const std::string& text);
  int nameAndType(const std::string& name, const std::string& descriptor);
  int methodRef(const std::string& owner, const std::string& name, const std::string& descriptor);
  int integer(int value);
  int longConstant(int high, int low);  // takes two slots
  // Any entry given as its tag and body bytes; slots: 1, or 2 for Long/Double.
  int entry(int tag, const Bytes& body, int slots = 1);

  // An attribute: u2 name index, u4 length, body.
  Bytes attribute(const std::string& name, const Bytes& body);
  // A Code attribute body.
  static Bytes codeBody(int maxStack, int maxLocals, const Bytes& code, const std::vector<Bytes>& rows = {},
                        const std::vector<Bytes>& attributes = {});
  void addMethod(int access, const std::string& name, const std::string& descriptor,
                 const std::vector<Bytes>& attributes = {});
  void addField(int access, const std::string& name, const std::string& descriptor,
                const std::vector<Bytes>& attributes = {});
  void addClassAttribute(const Bytes& attribute) { myClassAttributes.push_back(attribute); }

  int major = 52;
  int minor = 0;
  int access = 0x0021;
  std::string thisName = "p/Sample";
  std::string superName = "java/lang/Object";  // empty: no super class
  std::vector<std::string> interfaces;

  Bytes build();
  KVector<unsigned char> buildVector();

 private:
  ByteWriter myPool;
  int myPoolCount;
  std::vector<Bytes> myMethods;
  std::vector<Bytes> myFields;
  std::vector<Bytes> myClassAttributes;
};

KVector<unsigned char> toVector(const Bytes& bytes);
Bytes toBytes(const KVector<unsigned char>& vector);

// The class model of bytes. Without op_error a failed parse is a test
// failure that names the parser's reason; with it, the reason lands there
// and the caller judges.
std::unique_ptr<ClassFile> parseClass(const Bytes& bytes, std::string* op_error = nullptr);
// The bytes the model writes; a failed write is a test failure.
Bytes writeClass(const ClassFile& classFile);

#endif
