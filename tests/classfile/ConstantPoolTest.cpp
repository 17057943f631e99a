/*
 * Tests constant-pool entries as read by ConstantPoolInfoReader, which dispatches on the leading
 * tag byte. Each known tag must read and write back unchanged. Unknown tags and truncated bodies
 * yield null, with a message that DataInput's describeFailure reports. Utf8 entries keep their raw
 * bytes even past a zero. checkReferences checks that each referenced entry has the right kind.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "classfile/ConstantPoolInfo.h"

namespace {

// Writes one entry, tag included, into a growable buffer and returns the bytes.
Bytes writeEntry(const ConstantPoolInfo& entry) {
  KVector<unsigned char> out(16);
  DataOutput o(out);
  entry.writeTo(o);
  return toBytes(out);
}

}  // namespace

// Every tag of today's format reads and writes back byte for byte.
TEST(ConstantPool, EveryTagRoundTrips) {
  // Each case begins with its tag byte; the rest is the body that the reader must consume exactly.
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"Utf8 empty", {1, 0, 0}},
      {"Utf8", {1, 0, 3, 'a', 'b', 'c'}},
      {"Utf8 with a zero byte inside", {1, 0, 3, 'a', 0, 'c'}},
      {"Integer", {3, 0x80, 0, 0, 1}},
      {"Float NaN", {4, 0x7F, 0xC0, 0x12, 0x34}},
      {"Long", {5, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"Double NaN", {6, 0xFF, 0xF8, 0, 1, 2, 3, 4, 5}},
      {"Class", {7, 0, 9}},
      {"String", {8, 0, 9}},
      {"Fieldref", {9, 0, 1, 0, 2}},
      {"Methodref", {10, 0, 1, 0, 2}},
      {"InterfaceMethodref", {11, 0, 1, 0, 2}},
      {"NameAndType", {12, 0, 1, 0, 2}},
      {"MethodHandle", {15, 6, 0, 7}},
      {"MethodType", {16, 0, 5}},
      {"Dynamic", {17, 0, 0, 0, 4}},
      {"InvokeDynamic", {18, 0, 3, 0, 4}},
      {"Module", {19, 0, 5}},
      {"Package", {20, 0, 5}},
  };
  for (const Case& c : cases) {
    KVector<unsigned char> input = toVector(c.bytes);
    DataInput in(input);
    ConstantPoolInfo* entry = ConstantPoolInfoReader::create(in);
    ASSERT_NE(nullptr, entry) << c.name;
    EXPECT_EQ(c.bytes[0], entry->getTag()) << c.name;
    // No leftover input means the reader took exactly the body's length.
    EXPECT_EQ(0, in.remaining()) << c.name;
    EXPECT_EQ(c.bytes, writeEntry(*entry)) << c.name;
    delete entry;
  }
}

// Tags 2, 13 and 14 fall inside the known range but are unused, while 0 and 21 lie outside it. The
// short cases are a Utf8 claiming 5 bytes with only 1 present, a double with 3 of its 8 bytes, and
// a method handle missing its index.
TEST(ConstantPool, UnknownTagsAndShortBodiesAreParseFailures) {
  struct Case {
    Bytes bytes;
    const char* failure;
  } cases[] = {
      {{0, 0, 0}, "Unknown Constant Pool Info tag: 0"},
      {{2, 0, 0}, "Unknown Constant Pool Info tag: 2"},
      {{13, 0, 0}, "Unknown Constant Pool Info tag: 13"},
      {{14, 0, 0}, "Unknown Constant Pool Info tag: 14"},
      {{21, 0, 0}, "Unknown Constant Pool Info tag: 21"},
      {{1, 0, 5, 'a'}, "class file ends early"},
      {{6, 0, 0, 0}, "class file ends early"},
      {{15, 6}, "class file ends early"},
  };
  for (const Case& c : cases) {
    KVector<unsigned char> input = toVector(c.bytes);
    DataInput in(input);
    EXPECT_EQ(nullptr, ConstantPoolInfoReader::create(in));
    EXPECT_NE(std::string::npos, std::string(in.describeFailure().c_str()).find(c.failure))
        << in.describeFailure().c_str();
  }
}

TEST(ConstantPool, Utf8KeepsRawBytesAndTextUpToZero) {
  KVector<unsigned char> input = toVector({0, 3, 'a', 0, 'c'});
  DataInput in(input);
  // This constructor starts at the u2 length, not the tag; writeTo adds tag 1 back.
  ConstantUtf8Info entry(in);
  KVector<unsigned char> out(8);
  DataOutput o(out);
  entry.writeTo(o);
  EXPECT_EQ(Bytes({1, 0, 3, 'a', 0, 'c'}), toBytes(out));
  // getValue stops at the first zero byte, while getByteLength and writeTo keep all 3 bytes.
  EXPECT_STREQ("a", entry.getValue().c_str());
  EXPECT_EQ(3, entry.getByteLength());
  // equals compares the full bytes, so "a" does not match "a\0c". It is also case-sensitive.
  EXPECT_FALSE(entry.equals(KString("a")));

  ConstantUtf8Info built(KString("abc"));
  EXPECT_EQ(Bytes({1, 0, 3, 'a', 'b', 'c'}), writeEntry(built));
  ConstantUtf8Info code(KString("Code"));
  EXPECT_TRUE(code.equals(KString("Code")));
  EXPECT_FALSE(code.equals(KString("code")));
}

TEST(ConstantPool, ReferencesAreCheckedByKind) {
  ConstantPool pool(8);
  pool.add(nullptr);
  pool.add(new ConstantUtf8Info(KString("java/lang/Object")));  // 1
  pool.add(new ConstantClassInfo(1));                           // 2
  pool.add(new ConstantClassInfo(2));                           // 3: names a Class, not a Utf8
  pool.add(new ConstantNameAndTypeInfo(1, 1));                  // 4
  pool.add(new ConstantMethodRefInfo(2, 4));                    // 5
  pool.add(new ConstantMethodRefInfo(4, 2));                    // 6: kinds swapped
  // A Class entry must name a Utf8; entry 3 names another Class and returns an error.
  EXPECT_EQ(nullptr, pool.get(2)->checkReferences(pool));
  EXPECT_NE(nullptr, pool.get(3)->checkReferences(pool));
  EXPECT_EQ(nullptr, pool.get(4)->checkReferences(pool));
  EXPECT_EQ(nullptr, pool.get(5)->checkReferences(pool));
  // A method ref needs a Class and then a NameAndType; the swapped order at 6 is refused.
  EXPECT_NE(nullptr, pool.get(6)->checkReferences(pool));
  const ConstantMethodRefInfo* ref = static_cast<const ConstantMethodRefInfo*>(pool.get(5));
  // Both lookups resolve to Utf8 1: the class through Class 2, and the method name through
  // NameAndType 4.
  EXPECT_STREQ("java/lang/Object", ref->getClassSignature(pool));
  EXPECT_STREQ("java/lang/Object", ref->getMethodName(pool));
  // Two Class entries with equal names are still different entries.
  EXPECT_TRUE(static_cast<const ConstantClassInfo*>(pool.get(2))->equals(1));
  // equals compares the stored name index with the argument: entry 2 stores 1, while entry 3
  // stores 2.
  EXPECT_FALSE(static_cast<const ConstantClassInfo*>(pool.get(3))->equals(1));
  // The test frees the entries it allocated; deleting the null at index 0 does nothing.
  for (int i = 0; i < pool.size(); i++) {
    delete pool.get(i);
  }
}
