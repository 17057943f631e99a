/*
 * Sets up an object storage's columns in the chosen storage form and records each object's
 * reference slots and per-object values. A 64-bit value takes two int slots. Retained sizes are
 * summed bottom-up over the dominator column. The storage reports and writes its arrays in a fixed
 * order. Both forms are instantiated here, so the template bodies can stay in this file.
 */
#include "frontend/ObjectStorage.h"

#include "foundation/AbstractWriter.h"

namespace {

// One row per column: its name, the value every element starts with, and its page limit in the
// file-backed form.
struct ColumnSpec {
  const char* name;
  int defaultValue;
  // Pages the file-backed form keeps mapped (-1: as many as the pool
  // gives). The columns filled and read in object order need few.
  int filePageLimit;
};

// Kinds 2 .. 12: one table for the names, the defaults, the page limits and
// the tail order.
constexpr ColumnSpec kColumns[] = {
    {"i", 0, -1},  {"ss", -1, 3}, {"rs", 0, -1}, {"g", 0, 1},  {"af", 0, -1}, {"at", -1, 1},
    {"mp", 0, -1}, {"ml", 0, -1}, {"al", -1, 1}, {"po", 0, 1}, {"ohp", 0, 1},
};
// The rows must follow the array kinds from kDominators on, in order. A kind added without a row
// stops the build here.
static_assert(sizeof(kColumns) / sizeof(kColumns[0]) == HeapArrayKinds::kArrayKindCount - HeapArrayKinds::kDominators,
              "one column per array kind from kDominators on");

}  // namespace

template <typename Form>
BasicObjectStorage<Form>::BasicObjectStorage(int objectCount, bool withWorkspace)
    : myObjectCount(objectCount + 1), myRefTable("r", objectCount + 1) {
  for (int k = 0; k < kArrayKindCount - kDominators; k++) {
    auto kind = static_cast<ArrayKind>(k + kDominators);
    // Wide columns take two ints per object. For example, 1000 objects make myObjectCount 1001,
    // which gives 2002 ints.
    int64_t elements = isWideColumn(kind) ? 2 * int64_t(myObjectCount) : myObjectCount;
    myColumns[k] = Form::makeColumn(KString(kColumns[k].name), kColumns[k].defaultValue, elements);
    Form::setPageLimit(*myColumns[k], kColumns[k].filePageLimit);
  }
  if (withWorkspace) {
    // Workspace for the dominator run. With myObjectCount 1001 there are 2004 bucket slots and
    // 1001 / 32 + 1 = 32 mark words, which is 1024 bits and covers every index.
    myBucketSlots = Form::makeFixed(KString("bs"), 2 * (int64_t(myObjectCount) + 1));
    myMarkBits.assign(static_cast<size_t>(myObjectCount) / 32 + 1, 0u);
  }
}

template <typename Form>
void BasicObjectStorage<Form>::setColumns(int index, int generation, int size) {
  setInt(kGenerations, index, generation);
  setInt(kShallowSizes, index, size);
}

template <typename Form>
void BasicObjectStorage<Form>::createClass(int index, int generation, int size, int refCount) {
  myRefTable.createRefs(index, refCount);
  setColumns(index, generation, size);
}

template <typename Form>
void BasicObjectStorage<Form>::createObject(int index, int classIndex, int generation, int size, int fieldRefCount) {
  // Slot 0 of an object holds its class index and its field references follow it. Classes
  // (createClass) get no such slot.
  myRefTable.createRefs(index, fieldRefCount + 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
}

template <typename Form>
void BasicObjectStorage<Form>::createObjectArray(int index, int classIndex, int generation, int size, int length) {
  myRefTable.createRefs(index, length + 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
  setInt(kArrayLengths, index, length);
}

template <typename Form>
void BasicObjectStorage<Form>::createPrimArray(int index, int classIndex, int length, int size, int generation) {
  myRefTable.createRefs(index, 1);
  myRefTable.setRef(index, classIndex, 0);
  setColumns(index, generation, size);
  setInt(kArrayLengths, index, length);
}

template <typename Form>
int64_t BasicObjectStorage<Form>::getElementBound(ArrayKind kind) const {
  // The slot array's size depends on the reference count, not on the object count.
  if (kind == kRefSlots) return INT32_MAX;
  if (kind == kStartsCounts || isWideColumn(kind)) return 2 * int64_t(myObjectCount);
  return myObjectCount;
}

template <typename Form>
int64_t BasicObjectStorage<Form>::getLong(ArrayKind kind, int index) const {
  const Column& c = column(kind);
  // The high half sits in the even slot and the low half in the odd one. The low half goes through
  // uint32_t so that its sign does not spill into the high bits. For example, 0x100000002 is
  // stored as 1 and 2, and -1 is stored as -1 and -1, which read back as -1.
  int64_t high = c.get(2 * int64_t(index));
  uint32_t low = static_cast<uint32_t>(c.get(2 * int64_t(index) + 1));
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32) | low;
}

template <typename Form>
void BasicObjectStorage<Form>::setLong(ArrayKind kind, int index, int64_t value) {
  Column& c = column(kind);
  c.set(2 * int64_t(index), static_cast<int>(value >> 32));
  c.set(2 * int64_t(index) + 1, static_cast<int>(static_cast<uint32_t>(value)));
}

template <typename Form>
void BasicObjectStorage<Form>::liftPageLimits() {
  // These columns are read out of object order from here on, so they may use as many pages as the
  // pool gives.
  for (ArrayKind kind : {kShallowSizes, kPrimitiveDataPositions, kMetaPositions, kGenerations}) {
    Form::setPageLimit(column(kind), -1);
  }
}

template <typename Form>
void BasicObjectStorage<Form>::calculateRetainedSizes() {
  // dcc: how many objects each object still waits for; an object is done,
  // and hands its total to its dominator, once all it dominates are done.
  // Driven by the "i" column alone, so a cycle in it (only a bulk load can
  // make one) leaves those objects out instead of looping.
  const Column& dominators = column(kDominators);
  const Column& shallow = column(kShallowSizes);
  std::unique_ptr<Fixed> waiting = Form::makeFixed(KString("dcc"), myObjectCount);
  const typename Form::FixedView dcc = Form::view(*waiting);
  // For example, take the chain 3 → 2 → 1 → 0 in column "i": dcc[1] = 1, dcc[2] = 1 and dcc[3] =
  // 0, so only 3 starts out on the frontier.
  for (int o = 1; o < myObjectCount; o++) {
    int d = dominators.get(o);
    if (d != 0) dcc.set(d, dcc.get(d) + 1);
  }
  std::unique_ptr<Column> stack = Form::makeColumn(KString("frnt"), 0, 0);
  Column& frontier = *stack;
  int64_t top = 0;
  for (int o = 1; o < myObjectCount; o++) {
    if (dcc.get(o) == 0) frontier.set(top++, o);
  }
  while (top > 0) {
    int o = frontier.get(--top);
    // The retained size column already holds what the dominated objects handed up, and the shallow
    // size is added to that. In the chain, 3 gets ss3, 2 gets ss3 + ss2, and 1 gets ss3 + ss2 +
    // ss1.
    int64_t retained = getLong(kRetainedSizes, o) + shallow.get(o);
    setLong(kRetainedSizes, o, retained);
    int d = dominators.get(o);
    // Objects whose dominator is the virtual root keep their total and hand nothing on.
    if (d == 0) continue;
    setLong(kRetainedSizes, d, getLong(kRetainedSizes, d) + retained);
    int left = dcc.get(d) - 1;
    dcc.set(d, left);
    // A dominator becomes ready only after its last dominated object has been done, so its total
    // is complete before it is passed upward.
    if (left == 0) frontier.set(top++, d);
  }
  Form::release(dominators, "RETAINED SIZES CALCULATED");
}

template <typename Form>
int64_t BasicObjectStorage<Form>::getArraysSizeOnDisk() const {
  int64_t size = myRefTable.startsCounts().getArraySizeOnDisk() + myRefTable.refs().getArraySizeOnDisk();
  for (const auto& c : myColumns) size += c->getArraySizeOnDisk();
  return size;
}

template <typename Form>
const char* BasicObjectStorage<Form>::findArrayPastRecordIndexes() const {
  // Objects past 2^30 - 1 already take the start/count array and the wide
  // columns there (two ints each); many references take the slot array.
  if (!myRefTable.startsCounts().fitsRecordIndexes()) return myRefTable.startsCounts().getName().c_str();
  if (!myRefTable.refs().fitsRecordIndexes()) return myRefTable.refs().getName().c_str();
  for (const auto& c : myColumns) {
    if (!c->fitsRecordIndexes()) return c->getName().c_str();
  }
  return nullptr;
}

template <typename Form>
void BasicObjectStorage<Form>::writeArrays(AbstractWriter& writer) const {
  myRefTable.startsCounts().writeArray(writer);
  myRefTable.refs().writeArray(writer);
  for (const auto& c : myColumns) c->writeArray(writer);
}

template class BasicObjectStorage<PagedStorageForm>;
template class BasicObjectStorage<FileBackedStorageForm>;
