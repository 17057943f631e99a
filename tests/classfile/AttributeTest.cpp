/*
 * Reads single attributes with AttributeInfoReader::create against a small fixed pool and checks
 * three things: known and unknown attributes write back the bytes they were read from, names are
 * matched case by case, and header and length faults return null with a reason kept by the
 * DataInput.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"
#include "classfile/SimpleAttributes.h"

namespace {

// Reads one attribute (header and body) against a pool of Utf8 names.
struct AttributeFixture {
  ConstantPool pool{8};
  AttributeFixture() {
    // Slot 0 is null, as in a class file, so the Utf8 names take slots 1 to 8 in list order.
    pool.add(nullptr);
    for (const char* name : {"Deprecated", "SourceFile", "Whatever", "code", "Exceptions", "InnerClasses",
                             "ConstantValue", "java/io/IOException"}) {
      pool.add(new ConstantUtf8Info(KString(name)));
    }
    // Slot 9 is a Class naming slot 8, the exception class name; the bodies below refer to it by
    // index 9.
    pool.add(new ConstantClassInfo(8));  // 9
  }
  ~AttributeFixture() {
    // The fixture deletes every entry itself; deleting slot 0, which is null, does nothing.
    for (int i = 0; i < pool.size(); i++) {
      delete pool.get(i);
    }
  }
  int indexOf(const char* name) {
    for (int i = 1; i < pool.size(); i++) {
      // Slots for which at yields null, such as the Class in slot 9, are skipped; a name that is
      // not found gives 0.
      const ConstantUtf8Info* utf8 = ConstantUtf8Info::at(pool, i);
      if (utf8 != nullptr && utf8->getValue() == name) {
        return i;
      }
    }
    return 0;
  }
};

}  // namespace

TEST(Attributes, SimpleAttributesRoundTrip) {
  AttributeFixture f;
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"Deprecated", {}},
      {"SourceFile", {0, 5}},
      {"Whatever", {1, 2, 3}},
      {"Whatever", {}},
      {"code", {0, 0, 0, 0, 0, 0, 0, 1, 0xB1, 0, 0, 0, 0}},
      {"Exceptions", {0, 0}},
      {"Exceptions", {0, 1, 0, 9}},
      {"InnerClasses", {0, 1, 0, 9, 0, 0, 0, 0, 0, 0x10}},
      {"ConstantValue", {0, 9}},
  };
  for (const Case& c : cases) {
    // Each case is framed as a u2 name index, a u4 length and the body. The written form must
    // equal this frame exactly, for unknown names and empty bodies too.
    Bytes bytes = ByteWriter().u2(f.indexOf(c.name)).u4((int)c.body.size()).raw(c.body).bytes;
    KVector<unsigned char> input = toVector(bytes);
    DataInput in(input);
    std::unique_ptr<AttributeInfo> attribute(AttributeInfoReader::create(in, f.pool));
    ASSERT_TRUE(attribute) << c.name << in.describeFailure().c_str();
    KVector<unsigned char> out(16);
    DataOutput o(out);
    attribute->write(o);
    EXPECT_EQ(bytes, toBytes(out)) << c.name;
  }
}

TEST(Attributes, LowerCaseCodeIsNotACodeAttribute) {
  AttributeFixture f;
  // A one-byte body could never hold a Code attribute, so it is read only because the lower-case
  // name is not matched to Code.
  Bytes bytes = ByteWriter().u2(f.indexOf("code")).u4(1).u1(7).bytes;
  KVector<unsigned char> input = toVector(bytes);
  DataInput in(input);
  std::unique_ptr<AttributeInfo> attribute(AttributeInfoReader::create(in, f.pool));
  ASSERT_TRUE(attribute);
  EXPECT_NE(nullptr, dynamic_cast<UnknownAttribute*>(attribute.get()));
}

TEST(Attributes, FillExceptions) {
  AttributeFixture f;
  for (int count : {0, 1}) {
    ByteWriter body;
    body.u2(count);
    if (count == 1) {
      body.u2(9);
    }
    Bytes bytes = ByteWriter().u2(f.indexOf("Exceptions")).u4((int)body.bytes.size()).raw(body.bytes).bytes;
    KVector<unsigned char> input = toVector(bytes);
    DataInput in(input);
    std::unique_ptr<AttributeInfo> attribute(AttributeInfoReader::create(in, f.pool));
    KVectorSafe<KString> names(4);
    // The cast relies on create returning an ExceptionsAttribute for this name. Index 9 resolves
    // through the Class entry to its Utf8 text.
    static_cast<ExceptionsAttribute*>(attribute.get())->fillExceptions(&f.pool, &names);
    ASSERT_EQ(count, names.size());
    if (count == 1) {
      EXPECT_STREQ("java/io/IOException", names.get(0).c_str());
    }
  }
}

TEST(Attributes, HeaderFailures) {
  AttributeFixture f;
  struct Case {
    const char* name;
    Bytes bytes;
    const char* failure;
  } cases[] = {
      {"name index 0", ByteWriter().u2(0).u4(0).bytes, "does not name a Utf8"},
      {"name index past the pool", ByteWriter().u2(200).u4(0).bytes, "does not name a Utf8"},
      {"name names a Class", ByteWriter().u2(9).u4(0).bytes, "does not name a Utf8"},
      {"negative length", ByteWriter().u2(3).u4(-1).bytes, "length exceeds"},
      {"length past the input", ByteWriter().u2(3).u4(4).u2(0).bytes, "length exceeds"},
      {"SourceFile of length 3", ByteWriter().u2(2).u4(3).u2(1).u1(0).bytes, "shorter than its length"},
  };
  for (const Case& c : cases) {
    KVector<unsigned char> input = toVector(c.bytes);
    DataInput in(input);
    EXPECT_EQ(nullptr, AttributeInfoReader::create(in, f.pool)) << c.name;
    EXPECT_NE(std::string::npos, std::string(in.describeFailure().c_str()).find(c.failure))
        << c.name << ": " << in.describeFailure().c_str();
  }
}
