/*
 * Tests how a method's Code attribute is parsed, edited and written. A helper builds a class with
 * one method whose Code holds exception rows and nested LineNumberTable, LocalVariableTable and
 * StackMapTable attributes. Each test parses that class and edits it through CodeAttribute. It
 * then checks the stored attribute length, the exact bytes written, or that the written class
 * parses again. Every edit must keep the stored length equal to the body, because the reader
 * checks each body against its length.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"

namespace {

// One method "m(I)V" whose Code holds two exception rows, a LineNumberTable
// with rows (0, 10) and (5, 11), a LocalVariableTable and a StackMapTable.
Bytes methodClass() {
  ClassBuilder b;
  int name = b.utf8("x");
  int descriptor = b.utf8("I");
  // Ten bytes of nop (0x00) with a return (0xB1) as the last byte, so the code length is 10.
  Bytes code(10, 0x00);
  code[9] = 0xB1;
  // Rows are (start, end, handler, catch type). The second row ends at 10, the code length, which
  // the map test below relies on. Catch type 0 catches any exception.
  std::vector<Bytes> rows = {ByteWriter().u2(0).u2(4).u2(9).u2(0).bytes, ByteWriter().u2(2).u2(10).u2(9).u2(0).bytes};
  // The LocalVariableTable row is (start 0, length 10, name "x", descriptor "I", slot 1). The
  // StackMapTable body is a u2 count and one frame byte, 3 bytes in all, which the length
  // arithmetic in EditsKeepTheLengthRight starts from.
  std::vector<Bytes> nested = {
      b.attribute("LineNumberTable", ByteWriter().u2(2).u2(0).u2(10).u2(5).u2(11).bytes),
      b.attribute("LocalVariableTable", ByteWriter().u2(1).u2(0).u2(10).u2(name).u2(descriptor).u2(1).bytes),
      b.attribute("StackMapTable", ByteWriter().u2(1).u1(9).bytes),
  };
  // Access flags 1, with max stack 2 and max locals 2. The later limit test traces its numbers
  // from these two values.
  b.addMethod(1, "m", "(I)V", {b.attribute("Code", ClassBuilder::codeBody(2, 2, code, rows, nested))});
  return b.build();
}

// Code of the first method, which is null when the method has none.
CodeAttribute* codeOf(ClassFile& classFile) {
  return classFile.getMethods().get(0)->getCodeAttribute();
}

}  // namespace

// Reading must keep each nested attribute, not only the ones it decodes, so writing reproduces the
// input exactly.
TEST(CodeAttribute, KeepsEveryNestedAttributeIncludingStackMapTable) {
  Bytes bytes = methodClass();
  std::unique_ptr<ClassFile> classFile = parseClass(bytes);
  CodeAttribute* code = codeOf(*classFile);
  ASSERT_NE(nullptr, code);
  EXPECT_NE(nullptr, code->getStackMapTable());
  EXPECT_NE(nullptr, code->getLineNumberTable());
  ASSERT_NE(nullptr, code->getLocalVariableTable());
  EXPECT_EQ(nullptr, code->getLocalVariableTypeTable());
  // The row stores only pool indexes, so the name resolves through the class's constant pool.
  EXPECT_STREQ(
      "x", code->getLocalVariableTable()->getLocalVariables().get(0)->getName(classFile->getConstantPool()).c_str());
  EXPECT_EQ(bytes, writeClass(*classFile));
}

// Every edit keeps the stored length equal to the body: the written class
// parses again (the reader checks each body against its length).
TEST(CodeAttribute, EditsKeepTheLengthRight) {
  std::unique_ptr<ClassFile> classFile = parseClass(methodClass());
  CodeAttribute* code = codeOf(*classFile);
  // Baseline length; each expectation below is an offset from it.
  int length = code->getAttributeLength();

  unsigned char longer[20] = {0};
  longer[19] = 0xB1;
  // Code of 20 bytes instead of 10 adds 10 to the length.
  code->setCode(longer, 20);
  EXPECT_EQ(length + 10, code->getAttributeLength());
  // Shrinking to 16 bytes leaves +6, so setCode replaces the whole body rather than growing it.
  code->setCode(longer + 4, 16);
  EXPECT_EQ(length + 6, code->getAttributeLength());

  // A new row costs 8 bytes (+6 becomes +14). It is appended at index 2 with catch type 0.
  code->addExceptionHandler(0, 15, 15);
  EXPECT_EQ(length + 14, code->getAttributeLength());
  ASSERT_EQ(3, code->getExceptionTable().size());
  EXPECT_EQ(0, code->getExceptionTable().get(2)->getCatchType());

  unsigned char frames[] = {0, 2, 9, 0};
  // Count 2 followed by two one-byte frames: a 4-byte body replacing the 3-byte one, hence +15.
  code->setStackMapTable(frames, 4);
  EXPECT_EQ(length + 15, code->getAttributeLength());  // 4 bytes replace 3
  // Removing drops the 6-byte header as well as the 4-byte body: 15 - 10 = 5.
  code->removeStackMapTable();
  EXPECT_EQ(nullptr, code->getStackMapTable());
  EXPECT_EQ(length + 5, code->getAttributeLength());
  // Adding the table back after removal charges the header again.
  code->setStackMapTable(frames, 4);
  EXPECT_EQ(length + 15, code->getAttributeLength());

  // Re-parsing checks every stored length against its body, so a wrong length would make this
  // fail.
  std::unique_ptr<ClassFile> again = parseClass(writeClass(*classFile));
  ASSERT_TRUE(again);
  EXPECT_EQ(16, codeOf(*again)->getCodeLength());
  EXPECT_EQ(4, codeOf(*again)->getStackMapTable()->getAttributeLength());
}

TEST(CodeAttribute, NewCodeAttributeIsOneReturn) {
  ClassBuilder b;
  // 0x0101 sets the public and native flags.
  b.addMethod(0x0101, "n", "()V");  // native: no Code, and no Utf8 "Code" in the pool
  std::unique_ptr<ClassFile> classFile = parseClass(b.build());
  MethodInfo* method = classFile->getMethods().get(0);
  EXPECT_EQ(nullptr, method->getCodeAttribute());
  int poolSize = classFile->getConstantPool().size();
  CodeAttribute* code = method->createCodeAttribute();
  // Creating the attribute adds exactly one constant-pool entry.
  EXPECT_EQ(poolSize + 1, classFile->getConstantPool().size());
  EXPECT_EQ(code, method->getCodeAttribute());
  KVector<unsigned char> out(16);
  DataOutput o(out);
  code->writeTo(o);
  // writeTo emits only the body: max stack 0, max locals 0, code length 1, the single 0xB1 byte,
  // and empty exception and attribute counts, 13 bytes in all.
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0xB1, 0, 0, 0, 0}), toBytes(out));
  EXPECT_EQ(13, code->getAttributeLength());
  // The method now has a Code attribute, so the native flag is cleared before the class is written
  // and read again.
  method->makeNotNative();
  EXPECT_TRUE(parseClass(writeClass(*classFile)));
}

// The limits are u2 in the file: a value above 32767 is the method's own
// need, and lowering it would make the verifier refuse the method.
TEST(CodeAttribute, LimitsGrowPastSignedShortAndNeverShrink) {
  std::unique_ptr<ClassFile> classFile = parseClass(methodClass());
  CodeAttribute* code = codeOf(*classFile);
  // ensureStackCapacity only raises the limit: 7 stays after asking for 5.
  code->ensureStackCapacity(7);
  code->ensureStackCapacity(5);
  EXPECT_EQ(7, code->getMaxStack());
  // 7 + 32759 = 32766, then +2 gives 32768, which is past the signed-short range with nothing
  // clamped.
  code->incMaxStackCount(32759);
  code->incMaxStackCount(2);
  EXPECT_EQ(32768, code->getMaxStack());
  // Raises the limit to 40000, and the increment then adds 2, giving 40002.
  code->ensureStackCapacity(40000);
  code->incMaxStackCount(2);
  EXPECT_EQ(40002, code->getMaxStack());
  // Max locals goes from 2 to 3. addLocalVariableToTable returns that value, 3, as the new slot
  // and leaves max locals at 5.
  code->incMaxLocalsCount(1);
  EXPECT_EQ(3, code->addLocalVariableToTable());
  EXPECT_EQ(5, code->getMaxLocals());
  // 5 + 39995 = 40000, so the next slot is 40000 and max locals becomes 40002.
  code->incMaxLocalsCount(40000 - 5);
  EXPECT_EQ(40000, code->addLocalVariableToTable());
  EXPECT_EQ(40002, code->getMaxLocals());
  EXPECT_TRUE(code->fitsFormat());
  // 65536 no longer fits a u2 field, so fitsFormat turns false.
  code->ensureStackCapacity(65536);
  EXPECT_FALSE(code->fitsFormat());
}

TEST(CodeAttribute, ShiftsRowsAndLinesByLengthAndByMap) {
  std::unique_ptr<ClassFile> classFile = parseClass(methodClass());
  CodeAttribute* code = codeOf(*classFile);
  // Adds 8 to every pc: row (0, 4, 9) becomes (8, 12, 17), and line starts 0 and 5 become 8 and
  // 13. Line numbers stay as they were.
  code->shiftExceptionTableAndLineNumbers(8);
  const CodeAttribute::ExceptionTableElement* row = code->getExceptionTable().get(0);
  EXPECT_EQ(8, row->getStartPc());
  EXPECT_EQ(12, row->getEndPc());
  EXPECT_EQ(17, row->getHandlerPc());
  const KVector<LineNumberTableAttribute::LineNumber*>& lines = code->getLineNumberTable()->getLineNumbers();
  EXPECT_EQ(8, lines.get(0)->getStartPc());
  EXPECT_EQ(13, lines.get(1)->getStartPc());
  EXPECT_EQ(11, lines.get(1)->getLineNumber());

  // Map form on a fresh copy: old length 10, 0 -> 8, 5 -> 19, 9 -> 30.
  std::unique_ptr<ClassFile> fresh = parseClass(methodClass());
  code = codeOf(*fresh);
  int map[10];
  for (int i = 0; i < 10; i++) {
    map[i] = i + 8;
  }
  map[5] = 19;
  map[9] = 30;
  unsigned char newCode[35] = {0};
  // The new code length is set before mapping, since an end pc equal to the old length maps to the
  // current code length (35 here).
  code->setCode(newCode, 35);
  // Row (2, 10, 9) maps to start map[2] = 10, end 35 and handler map[9] = 30. Line starts map
  // through map[0] = 8 and map[5] = 19.
  code->shiftExceptionTableAndLineNumbers(map, 10);
  row = code->getExceptionTable().get(1);  // (2, 10, 9): end at the old length
  EXPECT_EQ(10, row->getStartPc());
  EXPECT_EQ(35, row->getEndPc());
  EXPECT_EQ(30, row->getHandlerPc());
  EXPECT_EQ(8, code->getLineNumberTable()->getLineNumbers().get(0)->getStartPc());
  EXPECT_EQ(19, code->getLineNumberTable()->getLineNumbers().get(1)->getStartPc());
}

TEST(CodeAttribute, LocalVariableTablesRoundTripAndEmptyTable) {
  // Index 0 stays null like the unused pool slot 0. Index 1 names the attribute, and index 2
  // serves as both name and signature of each row.
  ConstantPool pool(4);
  pool.add(nullptr);
  pool.add(new ConstantUtf8Info(KString("LocalVariableTypeTable")));
  pool.add(new ConstantUtf8Info(KString("t")));
  // Rows (0, 10, t, t, 1) and (4, 3, t, t, 2); the type table has the same rows.
  Bytes body = ByteWriter().u2(2).u2(0).u2(10).u2(2).u2(2).u2(1).u2(4).u2(3).u2(2).u2(2).u2(2).bytes;
  // The attribute as read: a u2 name index 1, then a u4 body length, then the body.
  Bytes bytes = ByteWriter().u2(1).u4((int)body.size()).raw(body).bytes;
  KVector<unsigned char> input = toVector(bytes);
  DataInput in(input);
  // The reader picks the attribute class from the pool name at index 1.
  std::unique_ptr<AttributeInfo> table(AttributeInfoReader::create(in, pool));
  ASSERT_NE(nullptr, dynamic_cast<LocalVariableTypeTableAttribute*>(table.get()));
  LocalVariable* row = static_cast<LocalVariableTypeTableAttribute*>(table.get())->getLocalVariables().get(1);
  EXPECT_EQ(4, row->getStartPc());
  EXPECT_EQ(3, row->getLength());
  KVector<unsigned char> out(32);
  DataOutput o(out);
  // write emits the name and length header as well as the body, so the output equals the input
  // bytes.
  table->write(o);
  EXPECT_EQ(bytes, toBytes(out));

  LocalVariableTableAttribute empty(1);
  KVector<unsigned char> emptyOut(4);
  DataOutput e(emptyOut);
  // An empty table writes only its zero count, and its length is those 2 bytes.
  empty.writeTo(e);
  EXPECT_EQ(Bytes({0, 0}), toBytes(emptyOut));
  EXPECT_EQ(2, empty.getAttributeLength());
  // The test frees the entries it allocated; deleting the null at index 0 does nothing.
  for (int i = 0; i < pool.size(); i++) {
    delete pool.get(i);
  }
}
