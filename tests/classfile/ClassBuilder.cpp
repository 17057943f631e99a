/*
 * Implements ClassBuilder. Pool entries are appended to a byte writer as they are asked for, and
 * each call returns the index it got, so indices follow call order and a repeated text gets a new
 * entry. build adds the this, super and interface Class entries last and then lays out the file.
 * The free helpers convert between std::vector and KVector and parse or write a class with gtest
 * checks on failure.
 */
#include "ClassBuilder.h"

#include <gtest/gtest.h>

#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

// The count starts at 1 because slot 0 of a class-file pool is never used; it is always one past
// the last slot taken.
ClassBuilder::ClassBuilder() : myPoolCount(1) {}

int ClassBuilder::entry(int tag, const Bytes& body, int slots) {
  myPool.u1(tag).raw(body);
  // The index is taken before the count moves. Example: two Utf8 entries take 1 and 2, a Long
  // takes 3 and 4, and the next entry gets 5.
  int index = myPoolCount;
  myPoolCount += slots;
  return index;
}

int ClassBuilder::utf8(const std::string& text) {
  ByteWriter w;
  // The length is the std::string's byte count, and the text is copied as-is without conversion.
  w.u2((int)text.size()).text(text);
  return entry(1, w.bytes);
}

int ClassBuilder::cls(const std::string& name) {
  int n = utf8(name);
  // The Utf8 is added first, so the Class entry always lands at the name's index plus one.
  return entry(7, ByteWriter().u2(n).bytes);
}

int ClassBuilder::string(const std::string& text) {
  int n = utf8(text);
  return entry(8, ByteWriter().u2(n).bytes);
}

int ClassBuilder::nameAndType(const std::string& name, const std::string& descriptor) {
  int n = utf8(name);
  int d = utf8(descriptor);
  return entry(12, ByteWriter().u2(n).u2(d).bytes);
}

int ClassBuilder::methodRef(const std::string& owner, const std::string& name, const std::string& descriptor) {
  int c = cls(owner);
  // This adds six entries in order (owner Utf8, Class, name Utf8, descriptor Utf8, NameAndType,
  // Methodref) and returns the last.
  int nt = nameAndType(name, descriptor);
  return entry(10, ByteWriter().u2(c).u2(nt).bytes);
}

int ClassBuilder::integer(int value) {
  return entry(3, ByteWriter().u4(value).bytes);
}

int ClassBuilder::longConstant(int high, int low) {
  return entry(5, ByteWriter().u4(high).u4(low).bytes, 2);
}

Bytes ClassBuilder::attribute(const std::string& name, const Bytes& body) {
  // Each call adds a fresh Utf8 for the name, even when an earlier attribute used the same name.
  int n = utf8(name);
  return ByteWriter().u2(n).u4((int)body.size()).raw(body).bytes;
}

Bytes ClassBuilder::codeBody(int maxStack, int maxLocals, const Bytes& code, const std::vector<Bytes>& rows,
                             const std::vector<Bytes>& attributes) {
  ByteWriter w;
  // Each row is copied as given, so the caller supplies the rows' bytes; only their number is
  // counted here.
  w.u2(maxStack).u2(maxLocals).u4((int)code.size()).raw(code).u2((int)rows.size());
  for (const Bytes& row : rows) {
    w.raw(row);
  }
  w.u2((int)attributes.size());
  for (const Bytes& a : attributes) {
    w.raw(a);
  }
  return w.bytes;
}

void ClassBuilder::addMethod(int flags, const std::string& name, const std::string& descriptor,
                             const std::vector<Bytes>& attributes) {
  int n = utf8(name);
  int d = utf8(descriptor);
  ByteWriter w;
  w.u2(flags).u2(n).u2(d).u2((int)attributes.size());
  for (const Bytes& a : attributes) {
    w.raw(a);
  }
  myMethods.push_back(w.bytes);
}

void ClassBuilder::addField(int flags, const std::string& name, const std::string& descriptor,
                            const std::vector<Bytes>& attributes) {
  int n = utf8(name);
  int d = utf8(descriptor);
  ByteWriter w;
  w.u2(flags).u2(n).u2(d).u2((int)attributes.size());
  for (const Bytes& a : attributes) {
    w.raw(a);
  }
  myFields.push_back(w.bytes);
}

Bytes ClassBuilder::build() {
  // Because these Class entries are added on each call, calling build again adds them once more
  // and yields a larger pool.
  int thisIndex = cls(thisName);
  int superIndex = superName.empty() ? 0 : cls(superName);
  std::vector<int> interfaceIndices;
  for (const std::string& name : interfaces) {
    interfaceIndices.push_back(cls(name));
  }
  ByteWriter w;
  // The magic number is followed by the minor version before the major, then the pool count, which
  // is one past the last index used.
  w.u4((int)0xCAFEBABE).u2(minor).u2(major).u2(myPoolCount).raw(myPool.bytes);
  w.u2(access).u2(thisIndex).u2(superIndex).u2((int)interfaceIndices.size());
  for (int i : interfaceIndices) {
    w.u2(i);
  }
  w.u2((int)myFields.size());
  for (const Bytes& f : myFields) {
    w.raw(f);
  }
  w.u2((int)myMethods.size());
  for (const Bytes& m : myMethods) {
    w.raw(m);
  }
  w.u2((int)myClassAttributes.size());
  for (const Bytes& a : myClassAttributes) {
    w.raw(a);
  }
  return w.bytes;
}

KVector<unsigned char> ClassBuilder::buildVector() {
  return toVector(build());
}

KVector<unsigned char> toVector(const Bytes& bytes) {
  // The capacity is at least one even when the input is empty.
  KVector<unsigned char> v(bytes.empty() ? 1 : (int)bytes.size());
  for (unsigned char b : bytes) {
    v.add(b);
  }
  return v;
}

Bytes toBytes(const KVector<unsigned char>& vector) {
  return Bytes(vector.data(), vector.data() + vector.size());
}

std::unique_ptr<ClassFile> parseClass(const Bytes& bytes, std::string* op_error) {
  KVector<unsigned char> input = toVector(bytes);
  DataInput in(input);
  KString error;
  std::unique_ptr<ClassFile> classFile(ClassFile::parse(in, &error));
  if (op_error != nullptr) {
    *op_error = error.c_str();
  } else {
    EXPECT_TRUE(classFile) << error.c_str();
  }
  return classFile;
}

Bytes writeClass(const ClassFile& classFile) {
  // A failed write is recorded as a test failure, but whatever is in the output is still returned.
  KVector<unsigned char> out(4096);
  DataOutput o(out);
  EXPECT_TRUE(classFile.writeClass(o));
  return toBytes(out);
}
