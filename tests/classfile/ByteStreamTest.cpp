/*
 * Checks DataInput and DataOutput. Reads are big-endian. Writes keep only the low bits each field
 * can hold. A read past the end sets a failure that stays set, after which every read returns 0,
 * null or an empty string.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

TEST(ByteStream, ReadsBigEndianValues) {
  KVector<unsigned char> bytes = toVector({0xCA, 0xFE, 0xBA, 0xBE, 0xFF, 0xFF, 0x7F});
  DataInput in(bytes);
  // 0xCAFEBABE read as a signed int is -889275714; 0xFFFF read unsigned is 65535.
  EXPECT_EQ(-889275714, in.readInt());
  EXPECT_EQ(65535, in.readUnsignedShort());
  EXPECT_EQ(0x7F, in.readUnsignedByte());
  EXPECT_FALSE(in.failed());
  EXPECT_EQ(0, in.remaining());
}

TEST(ByteStream, ReadStringStopsAtZeroButConsumesTheLength) {
  KVector<unsigned char> bytes = toVector({0x61, 0x62, 0x00, 0x63, 0x64});
  DataInput in(bytes);
  EXPECT_STREQ("", in.readString(0).c_str());
  EXPECT_EQ(0, in.getPosition());
  // Four bytes are consumed, but the text stops at the zero byte after "ab".
  EXPECT_STREQ("ab", in.readString(4).c_str());
  EXPECT_EQ(4, in.getPosition());
}

TEST(ByteStream, WritesLowBitsOnly) {
  KVector<unsigned char> out(4);
  DataOutput o(out);
  // 300 is 0x12C, so 0x2C is written; 0x12345 keeps its low 16 bits, 0x23 0x45.
  o.writeUnsignedByte(300);
  o.writeUnsignedShort(0x12345);
  o.writeInt(-1);
  o.writeInt(-889275714);
  unsigned char none = 0;
  // A zero-length write adds nothing to the output.
  o.write(&none, 0);
  EXPECT_EQ(Bytes({0x2C, 0x23, 0x45, 0xFF, 0xFF, 0xFF, 0xFF, 0xCA, 0xFE, 0xBA, 0xBE}), toBytes(out));
}

// A read past the end is a failure of the input, kept with its position;
// later reads return 0 and nothing outside the source is touched.
TEST(ByteStream, ReadPastTheEndFailsAndStays) {
  struct Case {
    const char* name;
    int (*read)(DataInput&);
  } cases[] = {
      {"byte",
       [](DataInput& in) {
         // The first read takes the only byte; the second is the one that fails.
         in.readUnsignedByte();
         return in.readUnsignedByte();
       }},
      {"short", [](DataInput& in) { return in.readUnsignedShort(); }},
      {"int", [](DataInput& in) { return in.readInt(); }},
  };
  for (const Case& c : cases) {
    unsigned char one[1] = {0x42};
    DataInput in(one, 1);
    EXPECT_EQ(0, c.read(in)) << c.name;
    EXPECT_TRUE(in.failed()) << c.name;
    EXPECT_EQ(0, in.readUnsignedByte()) << c.name;
    EXPECT_NE(std::string::npos, std::string(in.describeFailure().c_str()).find("ends early")) << c.name;
  }
  unsigned char two[2] = {1, 2};
  DataInput in(two, 2);
  unsigned char buffer[4] = {9, 9, 9, 9};
  // Asking for 4 bytes from a 2-byte input fails; the buffer's contents are not checked.
  in.readFully(buffer, 4);
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(nullptr, in.readBlock(1));
  EXPECT_STREQ("", in.readString(1).c_str());
}
