#ifndef CVP_SNAPSHOT_HEAPDUMPPRIMITIVES_H
#define CVP_SNAPSHOT_HEAPDUMPPRIMITIVES_H

// The last section of a heap dump: the primitive values of the heap, one
// contiguous piece per object, and a table of where each piece starts.
//
//   byte   39 ('\'')
//   int64  data size (placeholder, patched when the data are complete)
//   bytes  the pieces: those of instances and classes first, then those of
//          primitive arrays, each group in the order the VM reported each
//          object's first value
//   int32  N + 1
//   0..7   zero bytes up to a file position that is a multiple of 8
//   int64  N + 1 absolute file offsets of the pieces, by object index;
//          0 for an object without a piece (index 0 always)
//
// Pieces: an instance's block (its class's instance primitive fields, no
// padding, each little-endian at its offset, zero where the VM reported no
// value), a class object's block of its own static primitive fields, or a
// primitive array's elements (little-endian, no length before them; empty
// arrays get no piece).
//
// One walk of the VM reports field values and array contents mixed. The
// blocks go on through the writer; the array pieces go behind room kept
// for all blocks (the caller knows how much they can take at most) through
// a second stream into the same file (SnapshotWriter::Region). Room the
// blocks did not use is closed at the end by moving the array pieces down,
// so the pieces follow each other without a gap either way.
//
// A block is built in memory while the VM reports its object's values (the
// VM hands out all values of one object together) and written in one piece
// when the next object begins; a value that arrives for an object whose
// piece is already in the file is written into the file in place. The
// bytes are the same either way. Nothing is buffered beyond one block and
// the two streams' buffers; the offset table costs 8 bytes per object.
//
// One section per dump, on the dump's thread; no lock.

#include <jvmti.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/SnapshotWriter.h"

class Progress;

class PrimitiveSection {
 public:
  static constexpr int kRecordCode = 39;

  // objectCount: N, the highest object index.
  PrimitiveSection(SnapshotWriter& writer, int objectCount);
  PrimitiveSection(const PrimitiveSection&) = delete;
  PrimitiveSection& operator=(const PrimitiveSection&) = delete;

  // False when the offset table could not be allocated (nothing written).
  bool allocated() const { return myOffsets != nullptr; }

  // Writes the code and the size placeholder. The blocks of instances and
  // classes take at most blockRoom bytes; array pieces go behind them.
  void begin(int64_t blockRoom);

  // One value of object index's block of blockSize bytes, at offset.
  // type is the JNI type letter; false for one that is not primitive. The
  // first value of an object takes its block from the room (a block past
  // the room is a broken invariant).
  bool fieldValue(int index, int blockSize, int offset, int type, const jvalue& value);

  // The elements of a primitive array; false for a type that is not
  // primitive. An array that has a piece already, or no elements, is left
  // out.
  bool array(int index, int type, int count, const void* elements);

  // Completes the data, patches their size and writes the offset table,
  // reporting 55 to 65 to progress (may be null). Returns the bytes of data
  // in the file, and in *expected the bytes the pieces take; they differ
  // only when the file did not take what was written.
  int64_t end(Progress* progress, int64_t* expected);

  // 1, 2, 4 or 8 bytes for a primitive JNI type letter, 0 otherwise.
  static int primitiveTypeSize(int type);
  // The bits of a primitive value as the file stores them (little-endian
  // in the returned number of bytes); 0 bytes for a type that is not
  // primitive.
  // Inline: the heap walk calls it for every primitive field it meets.
  static int encodeValue(int type, const jvalue& value, uint64_t* bits) {
    switch (type) {
      case 'Z':
        // Anything but 1 reads as false, as a JVM reads a boolean field.
        *bits = value.z == 1 ? 1 : 0;
        return 1;
      case 'B':
        *bits = (uint8_t)value.b;
        return 1;
      case 'C':
        *bits = (uint16_t)value.c;
        return 2;
      case 'S':
        *bits = (uint16_t)value.s;
        return 2;
      case 'I':
        *bits = (uint32_t)value.i;
        return 4;
      case 'F': {
        uint32_t u;
        std::memcpy(&u, &value.f, 4);
        *bits = u;
        return 4;
      }
      case 'J':
        *bits = (uint64_t)value.j;
        return 8;
      case 'D': {
        uint64_t u;
        std::memcpy(&u, &value.d, 8);
        *bits = u;
        return 8;
      }
      default:
        return 0;
    }
  }
  // v's size bytes at p, least significant first.
  static void putLittleEndian(unsigned char* p, uint64_t v, int size) {
    for (int i = 0; i < size; i++) p[i] = (unsigned char)(v >> (8 * i));
  }

 private:
  // Marks an offset as relative to the start of the array pieces.
  static constexpr int64_t kArrayPiece = int64_t(1) << 62;

  void writePending();

  SnapshotWriter& myWriter;
  int myObjectCount;
  std::unique_ptr<int64_t[]> myOffsets;
  std::unique_ptr<SnapshotWriter::Counter> mySize;
  std::unique_ptr<SnapshotWriter::Region> myArrays;
  int64_t myDataStart;   // file position of the first piece
  int64_t myBlockRoom;   // bytes kept for the blocks
  int64_t myBlockBytes;  // bytes of blocks written or pending so far
  int64_t myArrayBytes;  // bytes of array pieces written so far
  int myPendingIndex;    // the object whose block is in myPending, 0 for none
  std::vector<unsigned char> myPending;
};

#endif
