#ifndef CVP_SNAPSHOT_HEAPDUMPPRIMITIVELOG_H
#define CVP_SNAPSHOT_HEAPDUMPPRIMITIVELOG_H

// The primitive data of a heap dump taken in one walk (HeapDumpOneWalk.cpp),
// where the values arrive long before their section's turn: the walk that
// numbers the objects reports them, and the records and references of every
// object must come first in the file (HeapDumpPrimitives.h gives the
// section). Keeping them in memory would cost as much as the values
// themselves; so the pieces go to the file at once, in the order reported,
// where the records will later go, and are moved behind the records when
// their size is known: instance and class pieces first, then array pieces,
// each group in the order reported, which is the section's order. The move
// copies the pieces once (and the part that the move itself would overwrite
// before reading it, once more).
//
// Nothing per object is kept for the move or for the offset table: the
// pieces of instances and arrays come in index order (the walk numbers the
// objects in the order it meets them), and their sizes follow from the
// dump's per-object facts (Pieces). Only class objects, numbered after the
// walk, keep where their pieces went.
//
// The values of one object must come together (HotSpot reports each
// object's values right after the object): the caller leaves out any that
// do not.
//
// One per dump, on the dump's thread; no lock.

#include <jvmti.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/SnapshotWriter.h"
#include "snapshot/HeapDumpPrimitives.h"

class Progress;

class PrimitiveLog {
 public:
  // What the move and the offset table need to know of each object index.
  class Pieces {
   public:
    virtual ~Pieces() = default;
    // N, the highest object index.
    virtual int objectCount() const = 0;
    // The bytes of the object's block piece, of its array piece; 0 when it
    // has none of that kind.
    virtual int64_t blockBytes(int index) const = 0;
    virtual int64_t arrayBytes(int index) const = 0;
    // The object index of the class object of a class ordinal.
    virtual int classObjectIndex(int ordinal) const = 0;
  };

  // The pieces start at file position start of writer's file.
  PrimitiveLog(SnapshotWriter& writer, int64_t start);
  PrimitiveLog(const PrimitiveLog&) = delete;
  PrimitiveLog& operator=(const PrimitiveLog&) = delete;

  // One value of an object's block of blockSize bytes, at offset (type: the
  // JNI type letter; false for one that is not primitive). The first value
  // of an object starts its piece; *started tells whether this one did.
  // Called for every primitive value of the heap: the value of the object
  // whose block is open goes in without a call.
  bool instanceValue(int index, int blockSize, int offset, int type, const jvalue& value, bool* started) {
    *started = false;
    if (myOpenKind == kInstance && myOpenKey == index) return store(offset, type, value);
    return startInstance(index, blockSize, offset, type, value, started);
  }
  // The same for the static block of the class of ordinal. Room for the
  // pieces of classes is made first (reserveClasses): a
  // walk must not run out of memory half-way through a value.
  bool reserveClasses(int count);
  bool staticValue(int ordinal, int blockSize, int offset, int type, const jvalue& value);
  // The elements of a primitive array; false for a type that is not
  // primitive. No elements, no piece; *started tells whether it got one.
  bool array(int type, int count, const void* elements, bool* started);

  // Completes the pieces: their bytes from now on.
  int64_t finish();
  int64_t getBytes() const { return myBlockBytes + myArrayBytes; }

  // Moves the pieces to dataStart, beyond where they start (finish first).
  // The file beyond dataStart + getBytes() may hold scratch bytes
  // afterwards. False when the pieces do not match the objects' (a broken
  // invariant: the section would be wrong).
  bool place(int64_t dataStart, const Pieces& pieces);

  // Writes the offset table behind the data at the writer's position (the
  // data placed at dataStart), reporting 55 to 65 to progress.
  void writeOffsets(int64_t dataStart, const Pieces& pieces, Progress* progress);

 private:
  struct ClassPiece {
    int ordinal;
    int blockSize;
    int64_t at;        // in the pieces as written
    int64_t inBlocks;  // among the block pieces
  };
  enum Block { kNone, kInstance, kStatic };

  bool startInstance(int index, int blockSize, int offset, int type, const jvalue& value, bool* started);
  // Opens the block of key (an index or an ordinal), zeroed: in the
  // stream's buffer, where the values go straight in, or for a block
  // larger than that buffer in myLarge.
  void openBlock(Block kind, int key, int blockSize);
  // Writes a block opened in myLarge out; closes the open block.
  void closeBlock();
  // Puts value into the open block at offset, little-endian: true when
  // done (or the field lies outside the block: nothing to place), false for
  // a type that is not primitive.
  bool store(int offset, int type, const jvalue& value) {
    uint64_t bits;
    int size = PrimitiveSection::encodeValue(type, value, &bits);
    if (size == 0) return false;
    if (offset < 0 || offset + size > myOpenSize) return true;  // not this block's field
    PrimitiveSection::putLittleEndian(myOpen + offset, bits, size);
    return true;
  }

  SnapshotWriter& myWriter;
  int64_t myStart;
  std::unique_ptr<SnapshotWriter::Region> myOut;
  int64_t myBlockBytes;
  int64_t myArrayBytes;
  Block myOpenKind;
  int myOpenKey;
  unsigned char* myOpen;
  int myOpenSize;
  std::vector<unsigned char> myLarge;
  std::vector<ClassPiece> myClassPieces;
};

#endif
