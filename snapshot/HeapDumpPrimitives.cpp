/*
 * Writes the primitive section laid out in its header. begin writes the code and size placeholder
 * and opens a second stream for array pieces behind the room kept for blocks; fieldValue and array
 * then take the walk's reports in any mix; end closes the gap, patches the size and writes the
 * offset table. Blocks get absolute offsets when assigned, while array pieces get offsets relative
 * to the array group, marked by kArrayPiece, since that group's final start is known only in end.
 * myPending holds the one open block and myPendingIndex names its object.
 */
#include "snapshot/HeapDumpPrimitives.h"

#include <cstring>
#include <new>

#include "foundation/KAssert.h"
#include "foundation/Progress.h"

int PrimitiveSection::primitiveTypeSize(int type) {
  switch (type) {
    case 'B':
    case 'Z':
      return 1;
    case 'C':
    case 'S':
      return 2;
    case 'F':
    case 'I':
      return 4;
    case 'D':
    case 'J':
      return 8;
    default:
      return 0;
  }
}

PrimitiveSection::PrimitiveSection(SnapshotWriter& writer, int objectCount)
    : myWriter(writer),
      myObjectCount(objectCount),
      myOffsets(new (std::nothrow) int64_t[(size_t)objectCount + 1]()),
      myDataStart(0),
      myBlockRoom(0),
      myBlockBytes(0),
      myArrayBytes(0),
      myPendingIndex(0) {}

void PrimitiveSection::begin(int64_t blockRoom) {
  myWriter.writeByte(kRecordCode);
  mySize.reset(new SnapshotWriter::Counter(myWriter, true));
  myDataStart = myWriter.position();
  myBlockRoom = blockRoom;
  myArrays.reset(new SnapshotWriter::Region(myWriter, myDataStart < 0 ? -1 : myDataStart + blockRoom));
}

void PrimitiveSection::writePending() {
  // Index 0 marks no open block; myPending keeps its old bytes, but they are not written again.
  if (myPendingIndex == 0) return;
  myWriter.writeBytes(myPending.data(), (int)myPending.size());
  myPendingIndex = 0;
}

bool PrimitiveSection::fieldValue(int index, int blockSize, int offset, int type, const jvalue& value) {
  KASSERT_TEXT(index > 0 && index <= myObjectCount, "object index in range");
  uint64_t bits = 0;
  int size = encodeValue(type, value, &bits);
  if (size == 0) return false;
  if (offset < 0 || offset + size > blockSize) return true;  // not this block's field: nothing to place
  if (index != myPendingIndex) {
    if (myOffsets[index] != 0) {
      // The object's piece went out already: its value goes in place.
      unsigned char bytes[8];
      putLittleEndian(bytes, bits, size);
      myWriter.writeAt(bytes, size, myOffsets[index] + offset);
      return true;
    }
    KASSERT_TEXT(myBlockBytes + blockSize <= myBlockRoom, "a block within the room kept for blocks");
    writePending();
    myPendingIndex = index;
    myPending.assign((size_t)blockSize, 0);
    // Blocks lie back to back in the order of their first values: with myDataStart 100, blocks of
    // 16 then 8 bytes start at 100 and 116, leaving myBlockBytes at 24.
    myOffsets[index] = myDataStart + myBlockBytes;
    myBlockBytes += blockSize;
  }
  putLittleEndian(myPending.data() + offset, bits, size);
  return true;
}

bool PrimitiveSection::array(int index, int type, int count, const void* elements) {
  KASSERT_TEXT(index > 0 && index <= myObjectCount, "object index in range");
  int size = primitiveTypeSize(type);
  if (size == 0) return false;
  if (count <= 0 || myOffsets[index] != 0) return true;
  // Pieces of 12 then 40 bytes get kArrayPiece|0 and kArrayPiece|12; end turns these into file
  // offsets.
  myOffsets[index] = kArrayPiece | myArrayBytes;
  myArrayBytes += (int64_t)size * count;
  myArrays->writePrimitives(elements, type, count);
  return true;
}

int64_t PrimitiveSection::end(Progress* progress, int64_t* expected) {
  writePending();
  myArrays->flush();
  myArrays.reset();
  // The array pieces start right after the blocks: moved down when the
  // blocks left room unused. Whatever lay beyond them goes.
  int64_t arrayStart = myDataStart + myBlockBytes;
  // With myDataStart 100, 24 block bytes and 64 bytes of room, the arrays written at 164 move down
  // to 124, and kArrayPiece|12 then resolves to 136 below.
  if (myBlockBytes < myBlockRoom) myWriter.moveDown(myDataStart + myBlockRoom, arrayStart, myArrayBytes);
  myWriter.cutAt(myDataStart < 0 ? -1 : arrayStart + myArrayBytes);

  *expected = myBlockBytes + myArrayBytes;
  int64_t end = myWriter.position();
  int64_t actual = end >= 0 && myDataStart >= 0 ? end - myDataStart : *expected;
  mySize->add(actual > *expected ? actual : *expected);
  mySize->commit();
  mySize.reset();

  myWriter.writeInt(myObjectCount + 1);
  int64_t position = myWriter.position();
  if (position >= 0) {
    // From position 1005, three zero bytes bring the table to 1008.
    for (int64_t p = position; p % 8 != 0; p++) myWriter.writeByte(0);
  }
  for (int i = 0; i <= myObjectCount; i++) {
    int64_t offset = myOffsets[i];
    if ((offset & kArrayPiece) != 0) offset = arrayStart + (offset & ~kArrayPiece);
    myWriter.writeLong(offset);
    // Every 10000th entry reports 55 plus the share done in tenths: entry 50000 of 100000 reports
    // 60.
    if (progress != nullptr && i % 10000 == 0 && myObjectCount > 0) {
      progress->report(55 + (int)(10LL * i / myObjectCount));
    }
  }
  myOffsets.reset();
  return actual;
}
