#include "snapshot/HeapDumpPrimitiveLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/Progress.h"
#include "snapshot/HeapDumpPrimitives.h"

namespace {

// Copies the pieces front to back from where they were written straight
// into the buffer of the stream they go to (no buffer of its own: the move
// runs while the dump holds its largest memory, the references kept for
// the file); the part at or beyond `moved` (where the moved pieces begin)
// comes from its copy at `copy` instead.
class PieceReader {
 public:
  PieceReader(SnapshotWriter& writer, int64_t start, int64_t total, int64_t moved, int64_t copy)
      : myWriter(writer), myStart(start), myTotal(total), myMoved(moved), myCopy(copy) {}

  // Appends count bytes of the pieces, from position at on, to out; false
  // when they reach past the pieces (a failed read leaves zeros: the writer
  // keeps the failure).
  bool copy(int64_t at, int64_t count, AbstractWriter& out) {
    if (at < 0 || count > myTotal - at) return false;
    while (count > 0) {
      int room = out.getCapacity() - out.getBufferedCount();
      if (room == 0) {
        out.flush();
        room = out.getCapacity();
      }
      int n = (int)(count < room ? count : room);
      unsigned char* into = out.claim(n);
      int64_t from = myStart + at;
      int before = from < myMoved ? (int)(myMoved - from < n ? myMoved - from : n) : 0;
      if (before > 0 && !myWriter.readAt(into, before, from)) std::memset(into, 0, (size_t)before);
      if (n > before && !myWriter.readAt(into + before, n - before, myCopy + (from + before - myMoved))) {
        std::memset(into + before, 0, (size_t)(n - before));
      }
      at += n;
      count -= n;
    }
    return true;
  }

 private:
  SnapshotWriter& myWriter;
  int64_t myStart;
  int64_t myTotal;
  int64_t myMoved;
  int64_t myCopy;
};

// The buffers of the move's streams: small, as the move runs at the dump's
// peak of memory; a quarter of the writer's is still large enough that
// writes cost no more than the bytes.
int moveBufferSize(const SnapshotWriter& writer) {
  int size = writer.getCapacity() / 4;
  return size > 0 ? size : 1;
}

}  // namespace

PrimitiveLog::PrimitiveLog(SnapshotWriter& writer, int64_t start)
    : myWriter(writer),
      myStart(start),
      myOut(new SnapshotWriter::Region(writer, start, writer.getCapacity())),
      myBlockBytes(0),
      myArrayBytes(0),
      myOpenKind(kNone),
      myOpenKey(0),
      myOpen(nullptr),
      myOpenSize(0) {}

void PrimitiveLog::closeBlock() {
  if (myOpenKind != kNone && !myLarge.empty()) {
    myOut->writeBytes(myLarge.data(), (int)myLarge.size());
    decltype(myLarge)().swap(myLarge);
  }
  myOpenKind = kNone;
  myOpen = nullptr;
  myOpenSize = 0;
}

void PrimitiveLog::openBlock(Block kind, int key, int blockSize) {
  closeBlock();
  myOpenKind = kind;
  myOpenKey = key;
  myOpenSize = blockSize;
  myBlockBytes += blockSize;
  if (blockSize <= myOut->getCapacity()) {
    // Claimed in the stream's buffer: nothing else goes to the stream
    // while the block is open, so the bytes stay where they are.
    myOpen = myOut->claim(blockSize);
    if (myOpen == nullptr) {
      myOut->flush();
      myOpen = myOut->claim(blockSize);
    }
  } else {
    myLarge.resize((size_t)blockSize);
    myOpen = myLarge.data();
  }
  std::memset(myOpen, 0, (size_t)blockSize);
}

bool PrimitiveLog::startInstance(int index, int blockSize, int offset, int type, const jvalue& value,
                                 bool* started) {
  int size = PrimitiveSection::primitiveTypeSize(type);
  if (size == 0) return false;
  if (offset < 0 || offset + size > blockSize) return true;  // not this block's field: nothing to place
  if (myOpenKind != kInstance || myOpenKey != index) {
    openBlock(kInstance, index, blockSize);
    *started = true;
  }
  return store(offset, type, value);
}

bool PrimitiveLog::reserveClasses(int count) {
  try {
    myClassPieces.reserve((size_t)count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool PrimitiveLog::staticValue(int ordinal, int blockSize, int offset, int type, const jvalue& value) {
  int size = PrimitiveSection::primitiveTypeSize(type);
  if (size == 0) return false;
  if (offset < 0 || offset + size > blockSize) return true;
  if (myOpenKind != kStatic || myOpenKey != ordinal) {
    // One piece per class object: within the room reserved.
    if (myClassPieces.size() == myClassPieces.capacity()) return true;
    closeBlock();
    myClassPieces.push_back(ClassPiece{ordinal, blockSize, myBlockBytes + myArrayBytes, myBlockBytes});
    openBlock(kStatic, ordinal, blockSize);
  }
  return store(offset, type, value);
}

bool PrimitiveLog::array(int type, int count, const void* elements, bool* started) {
  *started = false;
  int size = PrimitiveSection::primitiveTypeSize(type);
  if (size == 0) return false;
  if (count <= 0) return true;
  closeBlock();
  myOut->writePrimitives(elements, type, count);
  myArrayBytes += (int64_t)size * count;
  *started = true;
  return true;
}

int64_t PrimitiveLog::finish() {
  closeBlock();
  myOut.reset();
  return getBytes();
}

bool PrimitiveLog::place(int64_t dataStart, const Pieces& pieces) {
  int64_t total = getBytes();
  if (dataStart <= myStart || myOut != nullptr) return false;
  // The moved pieces cover [dataStart, dataStart + total): what lies there
  // of the pieces themselves is copied beyond first, and read from there.
  int64_t copy = dataStart + total;
  int64_t covered = myStart + total - dataStart;
  if (covered > 0) {
    SnapshotWriter::Region out(myWriter, copy, moveBufferSize(myWriter));
    PieceReader reader(myWriter, dataStart, covered, INT64_MAX, 0);
    reader.copy(0, covered, out);
  }
  PieceReader reader(myWriter, myStart, total, dataStart, copy);
  SnapshotWriter::Region blocks(myWriter, dataStart, moveBufferSize(myWriter));
  SnapshotWriter::Region arrays(myWriter, dataStart + myBlockBytes, moveBufferSize(myWriter));
  int64_t at = 0;
  size_t next = 0;
  bool whole = true;
  // The pieces follow each other; a run of one kind goes in one copy.
  AbstractWriter* runOut = nullptr;
  int64_t runStart = 0;
  auto piece = [&](int64_t length, AbstractWriter& out) {
    if (&out != runOut) {
      if (runOut != nullptr) whole = reader.copy(runStart, at - runStart, *runOut) && whole;
      runOut = &out;
      runStart = at;
    }
    at += length;
  };
  auto classPiecesAt = [&]() {
    while (next < myClassPieces.size() && myClassPieces[next].at == at) piece(myClassPieces[next++].blockSize, blocks);
  };
  int n = pieces.objectCount();
  for (int index = 1; index <= n; index++) {
    classPiecesAt();
    int64_t block = pieces.blockBytes(index);
    if (block > 0) piece(block, blocks);
    int64_t elements = pieces.arrayBytes(index);
    if (elements > 0) piece(elements, arrays);
  }
  classPiecesAt();
  if (runOut != nullptr) whole = reader.copy(runStart, at - runStart, *runOut) && whole;
  return whole && at == total && next == myClassPieces.size();
}

void PrimitiveLog::writeOffsets(int64_t dataStart, const Pieces& pieces, Progress* progress) {
  int n = pieces.objectCount();
  myWriter.writeInt(n + 1);
  int64_t position = myWriter.position();
  if (position >= 0) {
    for (int64_t p = position; p % 8 != 0; p++) myWriter.writeByte(0);
  }
  // The class objects come after every other object: their offsets by
  // index, in index order.
  std::vector<std::pair<int, int64_t>> classOffsets;
  classOffsets.reserve(myClassPieces.size());
  for (const ClassPiece& piece : myClassPieces) {
    classOffsets.emplace_back(pieces.classObjectIndex(piece.ordinal), dataStart + piece.inBlocks);
  }
  std::sort(classOffsets.begin(), classOffsets.end());
  size_t nextClass = 0;
  size_t nextBlock = 0;
  int64_t blocks = 0;
  int64_t arrays = 0;
  myWriter.writeLong(0);  // index 0: no object
  if (progress != nullptr) progress->report(55);
  for (int index = 1; index <= n; index++) {
    int64_t offset = 0;
    while (nextClass < classOffsets.size() && classOffsets[nextClass].first < index) nextClass++;
    if (nextClass < classOffsets.size() && classOffsets[nextClass].first == index) {
      offset = classOffsets[nextClass].second;
    } else {
      int64_t block = pieces.blockBytes(index);
      if (block > 0) {
        while (nextBlock < myClassPieces.size() && myClassPieces[nextBlock].inBlocks == blocks) {
          blocks += myClassPieces[nextBlock++].blockSize;
        }
        offset = dataStart + blocks;
        blocks += block;
      }
      int64_t elements = pieces.arrayBytes(index);
      if (elements > 0) {
        offset = dataStart + myBlockBytes + arrays;
        arrays += elements;
      }
    }
    myWriter.writeLong(offset);
    if (progress != nullptr && index % 10000 == 0 && n > 0) progress->report(55 + (int)(10LL * index / n));
  }
}
