#include "frontend/ObjectStorage.h"

#include "foundation/AbstractWriter.h"

namespace {

struct ColumnSpec {
  const char* name;
  int defaultValue;
};

// Kinds 2 .. 12: one table for the names, the defaults and the tail order.
constexpr ColumnSpec kColumns[] = {
    {"i", 0}, {"ss", -1}, {"rs", 0}, {"g", 0}, {"af", 0}, {"at", -1},
    {"mp", 0}, {"ml", 0}, {"al", -1}, {"po", 0}, {"ohp", 0},
};
static_assert(sizeof(kColumns) / sizeof(kColumns[0]) == ObjectStorage::kArrayKindCount - ObjectStorage::kDominators,
              "one column per paged array kind");

}  // namespace

ObjectStorage::ObjectStorage(int objectCount, bool withWorkspace)
    : myObjectCount(objectCount + 1), myRefTable("r", objectCount + 1) {
  for (int k = 0; k < kArrayKindCount - kDominators; k++) {
    myColumns[k].reset(new BigIntArray64(KString(kColumns[k].name), kColumns[k].defaultValue));
  }
  if (withWorkspace) {
    myBucketSlots.reset(new BigIntArray64Presized(KString("bs"), 2 * (int64_t(myObjectCount) + 1)));
    myMarkBits.assign(static_cast<size_t>(myObjectCount) / 32 + 1, 0u);
  }
}

void ObjectStorage::setColumns(int index, int generation, int size) {
  setInt(kGenerations, index, generation);
  setInt(kShallowSizes, index, size);
}

void ObjectStorage::createClass(int index, int generation, int size, int refCount) {
  myRefTable.createRefs(index, refCount);
  setColumns(index, generation, size);
}

void ObjectStorage::createObject(int index, int classIndex, int generation, int size, int fieldRefCount) {
  myRefTable.createRefs(index, fieldRefCount + 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
}

void ObjectStorage::createObjectArray(int index, int classIndex, int generation, int size, int length) {
  myRefTable.createRefs(index, length + 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
  setInt(kArrayLengths, index, length);
}

void ObjectStorage::createPrimArray(int index, int classIndex, int length, int size, int generation) {
  myRefTable.createRefs(index, 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
  setInt(kArrayLengths, index, length);
}

int64_t ObjectStorage::getElementBound(ArrayKind kind) const {
  if (kind == kRefSlots) return INT32_MAX;
  if (kind == kStartsCounts || isWideColumn(kind)) return 2 * int64_t(myObjectCount);
  return myObjectCount;
}

int64_t ObjectStorage::getLong(ArrayKind kind, int index) const {
  const BigIntArray64& c = column(kind);
  int64_t high = c.get(2 * int64_t(index));
  uint32_t low = static_cast<uint32_t>(c.get(2 * int64_t(index) + 1));
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32) | low;
}

void ObjectStorage::setLong(ArrayKind kind, int index, int64_t value) {
  BigIntArray64& c = column(kind);
  c.set(2 * int64_t(index), static_cast<int>(value >> 32));
  c.set(2 * int64_t(index) + 1, static_cast<int>(static_cast<uint32_t>(value)));
}

void ObjectStorage::calculateRetainedSizes() {
  // dcc: how many objects each object still waits for; an object is done,
  // and hands its total to its dominator, once all it dominates are done.
  // Driven by the "i" column alone, so a cycle in it (only a bulk load can
  // make one) leaves those objects out instead of looping.
  const BigIntArray64& dominators = column(kDominators);
  const BigIntArray64& shallow = column(kShallowSizes);
  BigIntArray64Presized waiting(KString("dcc"), myObjectCount);
  int* dcc = waiting.data();
  for (int o = 1; o < myObjectCount; o++) {
    int d = dominators.get(o);
    if (d != 0) dcc[d]++;
  }
  BigIntArray64 frontier(KString("frnt"), 0);
  int64_t top = 0;
  for (int o = 1; o < myObjectCount; o++) {
    if (dcc[o] == 0) frontier.set(top++, o);
  }
  while (top > 0) {
    int o = frontier.get(--top);
    int64_t retained = getLong(kRetainedSizes, o) + shallow.get(o);
    setLong(kRetainedSizes, o, retained);
    int d = dominators.get(o);
    if (d == 0) continue;
    setLong(kRetainedSizes, d, getLong(kRetainedSizes, d) + retained);
    if (--dcc[d] == 0) frontier.set(top++, d);
  }
}

int64_t ObjectStorage::getArraysSizeOnDisk() const {
  int64_t size = myRefTable.startsCounts().getArraySizeOnDisk() + myRefTable.refs().getArraySizeOnDisk();
  for (const auto& c : myColumns) size += c->getArraySizeOnDisk();
  return size;
}

const char* ObjectStorage::findArrayPastRecordIndexes() const {
  // Objects past 2^30 - 1 already take the start/count array and the wide
  // columns there (two ints each); many references take the slot array.
  if (!myRefTable.startsCounts().fitsRecordIndexes()) return myRefTable.startsCounts().getName().c_str();
  if (!myRefTable.refs().fitsRecordIndexes()) return myRefTable.refs().getName().c_str();
  for (const auto& c : myColumns) {
    if (!c->fitsRecordIndexes()) return c->getName().c_str();
  }
  return nullptr;
}

void ObjectStorage::writeArrays(AbstractWriter& writer) const {
  myRefTable.startsCounts().writeArray(writer);
  myRefTable.refs().writeArray(writer);
  for (const auto& c : myColumns) c->writeArray(writer);
}
