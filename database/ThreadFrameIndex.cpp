#include "database/ThreadFrameIndex.h"

#include "database/DB.h"

namespace {

constexpr int kInitialThreadCapacity = 10;
constexpr int kFramesPerThreadCapacity = 2000;
constexpr int kNoTFI = -1;

KIntChunkMap<int>* newThreadMap() {
  return new KIntChunkMap<int>(kFramesPerThreadCapacity, kNoTFI);
}

}  // namespace

ThreadFrameIndex::ThreadFrameIndex(DB* db) : myMaps(kInitialThreadCapacity), myDB(db) {
}

ThreadFrameIndex::~ThreadFrameIndex() {
  clearThreadFrameIndex();
}

KIntChunkMap<int>* ThreadFrameIndex::getOrCreateMap(int indexForTFI) {
  while (indexForTFI >= myMaps.size()) {
    myMaps.add(nullptr);
  }
  KIntChunkMap<int>*& map = myMaps.get(indexForTFI);
  if (map == nullptr) {
    map = newThreadMap();
  }
  return map;
}

int ThreadFrameIndex::getTFI(int indexForTFI, int frame, bool create) {
  KASSERT(indexForTFI >= 0);
  if (indexForTFI > kMaxIndexForTFI) {
    // Only a wrong caller asks for such a thread; it may look, never create.
    KASSERT(!create);
    return kNoTFI;
  }
  if (!isValidFrame(frame)) {
    return kNoTFI;
  }
  KIntChunkMap<int>* map;
  if (indexForTFI >= myMaps.size() || myMaps.get(indexForTFI) == nullptr) {
    if (!create) {
      return kNoTFI;
    }
    map = getOrCreateMap(indexForTFI);
  } else {
    map = myMaps.get(indexForTFI);
  }

  int tfi = map->get(frame);
  if (tfi != kNoTFI || !create) {
    return tfi;
  }

  tfi = myDB->threadFrameTable->getIndexPool().nextIndex();
  if (tfi < 0) {
    return kNoTFI;  // every addressable id is taken; the caller reports it
  }
  ThreadFrameRecord* record = myDB->threadFrameTable->getRecord(tfi);
  record->indexForTFI = indexForTFI;
  record->frame = frame;
  record->stamp = myDB->myCurrentStamp;
  map->put(frame, tfi);
  return tfi;
}

void ThreadFrameIndex::changeThread(int indexForTFI, int deadIndexForTFI, bool& deadNeedsWallTimeCorrection) {
  KASSERT(indexForTFI >= 0);
  if (indexForTFI >= myMaps.size() || myMaps.get(indexForTFI) == nullptr) {
    return;
  }
  KIntChunkMap<int>* map = myMaps.get(indexForTFI);
  // The pseudo thread must never be folded into itself: its rows are the
  // destination, and folding them would delete what the fold just added.
  int deadIndex = deadIndexForTFI;
  KASSERT(deadIndex != indexForTFI);
  deadNeedsWallTimeCorrection = true;

  const int stamp = myDB->myCurrentStamp;
  auto* cpuTable = myDB->cpuProfilingTable;
  auto* allocTable = myDB->allocInfoTable;
  IndexPool& pool = myDB->threadFrameTable->getIndexPool();

  KIntChunkMap<int>::EntryIterator it(map);
  while (it.advance()) {
    const int frame = it.getIndex();
    const int oldTFI = *it.getValue();

    // The old rows' values are taken out first: with every id taken, the
    // pseudo thread's new row gets the id released here, so the fold never
    // fails for want of an id.
    CPUProfilingRecord cpu;
    AllocInfoRecord alloc;
    bool hadCPU = false;
    bool hadAlloc = false;
    deleteRows(oldTFI, &cpu, &hadCPU, &alloc, &hadAlloc);
    if (!hadCPU && !hadAlloc) {
      pool.releaseIndex(oldTFI);
      continue;
    }
    int newTFI = getTFI(deadIndex, frame, true);
    if (newTFI == kNoTFI) {
      pool.releaseIndex(oldTFI);
      newTFI = getTFI(deadIndex, frame, true);
      KASSERT(newTFI == oldTFI);
    } else {
      pool.releaseIndex(oldTFI);
    }
    if (hadCPU) {
      CPUProfilingRecord* newRecord = cpuTable->getRecord(newTFI);
      newRecord->time += cpu.time;
      newRecord->count += cpu.count;
      newRecord->stamp = stamp;
    }
    if (hadAlloc) {
      AllocInfoRecord* newRecord = allocTable->getRecord(newTFI);
      newRecord->count += alloc.count;
      newRecord->bytes += alloc.bytes;
      newRecord->stamp = stamp;
    }
  }

  delete map;
  myMaps.set(indexForTFI, nullptr, 1);
}

void ThreadFrameIndex::dropThread(int indexForTFI) {
  KASSERT(indexForTFI >= 0);
  if (indexForTFI >= myMaps.size() || myMaps.get(indexForTFI) == nullptr) {
    return;
  }
  KIntChunkMap<int>* map = myMaps.get(indexForTFI);
  IndexPool& pool = myDB->threadFrameTable->getIndexPool();
  KIntChunkMap<int>::EntryIterator it(map);
  while (it.advance()) {
    const int tfi = *it.getValue();
    CPUProfilingRecord cpu;
    AllocInfoRecord alloc;
    bool hadCPU = false;
    bool hadAlloc = false;
    deleteRows(tfi, &cpu, &hadCPU, &alloc, &hadAlloc);
    pool.releaseIndex(tfi);
  }
  delete map;
  myMaps.set(indexForTFI, nullptr, 1);
}

void ThreadFrameIndex::deleteRows(int tfi, CPUProfilingRecord* op_cpu, bool* op_hadCPU, AllocInfoRecord* op_alloc,
                                  bool* op_hadAlloc) {
  const int stamp = myDB->myCurrentStamp;
  ThreadFrameRecord* frameRecord = myDB->threadFrameTable->getRecord(tfi);
  frameRecord->indexForTFI = 0;
  frameRecord->frame = 0;
  frameRecord->stamp = -stamp;
  auto* cpuTable = myDB->cpuProfilingTable;
  auto* allocTable = myDB->allocInfoTable;
  CPUProfilingRecord* cpu = tfi < cpuTable->getCapacity() ? cpuTable->getRecord(tfi) : nullptr;
  AllocInfoRecord* alloc = tfi < allocTable->getCapacity() ? allocTable->getRecord(tfi) : nullptr;
  *op_hadCPU = cpu != nullptr;
  *op_hadAlloc = alloc != nullptr;
  if (cpu != nullptr) {
    *op_cpu = *cpu;
    cpu->time = 0;
    cpu->count = 0;
    cpu->stamp = -stamp;
  }
  if (alloc != nullptr) {
    *op_alloc = *alloc;
    alloc->count = 0;
    alloc->bytes = 0;
    alloc->stamp = -stamp;
  }
}

int ThreadFrameIndex::fillIndexFromTable() {
  clearThreadFrameIndex();

  // Rows are read without creating any: the table's capacity follows the
  // largest row id a file named, and creating lookups would allocate every
  // chunk below it.
  int refused = 0;
  int end = 0;  // one past the last row that holds anything
  myDB->threadFrameTable->getRecords().forEachAllocated([&](int row, const ThreadFrameRecord& record) {
    if (record.indexForTFI == 0 && record.frame == 0) return;  // empty
    end = row + 1;
    if (!isValidIndexForTFI(record.indexForTFI) || !isValidFrame(record.frame)) {
      refused++;
      return;
    }
    getOrCreateMap(record.indexForTFI)->put(record.frame, row);
  });
  // New TFIs start after the last row in use, whatever the capacity: a file
  // naming one row near the largest id must not use up the whole pool.
  // Empty and refused rows below it are never handed out.
  myDB->threadFrameTable->getIndexPool().startFreshAt(end);
  return refused;
}

void ThreadFrameIndex::clearThreadFrameIndex() {
  myMaps.deleteContent();
}

int64_t ThreadFrameIndex::getAllocatedBytes() const {
  int64_t bytes = (int64_t)(myMaps.capacity() + 1) * (int64_t)sizeof(void*);
  for (int i = 0; i < myMaps.size(); i++) {
    const KIntChunkMap<int>* map = myMaps.get(i);
    if (map != nullptr) {
      bytes += map->getAllocatedBytes();
    }
  }
  return bytes;
}
