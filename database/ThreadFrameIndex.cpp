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
  KASSERT(tfi >= 0);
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

    ThreadFrameRecord* oldFrameRecord = myDB->threadFrameTable->getRecord(oldTFI);
    oldFrameRecord->indexForTFI = 0;
    oldFrameRecord->frame = 0;
    oldFrameRecord->stamp = -stamp;

    int newTFI = kNoTFI;
    if (oldTFI < cpuTable->getCapacity()) {
      newTFI = getTFI(deadIndex, frame, true);
      CPUProfilingRecord* newRecord = cpuTable->getRecord(newTFI);
      CPUProfilingRecord* oldRecord = cpuTable->getRecord(oldTFI);
      newRecord->time += oldRecord->time;
      newRecord->count += oldRecord->count;
      newRecord->stamp = stamp;
      oldRecord->time = 0;
      oldRecord->count = 0;
      oldRecord->stamp = -stamp;
    }
    if (oldTFI < allocTable->getCapacity()) {
      if (newTFI == kNoTFI) {
        newTFI = getTFI(deadIndex, frame, true);
      }
      AllocInfoRecord* newRecord = allocTable->getRecord(newTFI);
      AllocInfoRecord* oldRecord = allocTable->getRecord(oldTFI);
      newRecord->count += oldRecord->count;
      newRecord->bytes += oldRecord->bytes;
      newRecord->stamp = stamp;
      oldRecord->count = 0;
      oldRecord->bytes = 0;
      oldRecord->stamp = -stamp;
    }
    pool.releaseIndex(oldTFI);
  }

  delete map;
  myMaps.set(indexForTFI, nullptr, 1);
}

int ThreadFrameIndex::fillIndexFromTable() {
  clearThreadFrameIndex();
  IndexPool& pool = myDB->threadFrameTable->getIndexPool();
  pool.clearIndexPool();

  // Rows are read chunk by chunk without creating any: the table's capacity
  // follows the largest row id a file named, and creating lookups would
  // allocate every chunk below it.
  int refused = 0;
  KIntChunkMap<ThreadFrameRecord>& rows = myDB->threadFrameTable->getRecords();
  for (int c = 0; c < rows.getChunkCount(); c++) {
    const ThreadFrameRecord* chunk = rows.getChunk(c);
    for (int s = 0; s < kchunk::kChunkSize; s++) {
      // One id per row, whatever it holds: afterwards the pool hands out the
      // capacity next and holds no released id.
      pool.nextIndex();
      const int row = c * kchunk::kChunkSize + s;
      if (chunk == nullptr) continue;  // default rows: empty
      const ThreadFrameRecord& record = chunk[s];
      if (record.indexForTFI == 0 && record.frame == 0) {
        continue;
      }
      if (!isValidIndexForTFI(record.indexForTFI) || !isValidFrame(record.frame)) {
        refused++;
        continue;
      }
      getOrCreateMap(record.indexForTFI)->put(record.frame, row);
    }
  }
  return refused;
}

void ThreadFrameIndex::clearThreadFrameIndex() {
  myMaps.deleteContent();
}

long ThreadFrameIndex::getAllocatedBytes() const {
  long bytes = (long)(myMaps.capacity() + 1) * (long)sizeof(void*);
  for (int i = 0; i < myMaps.size(); i++) {
    const KIntChunkMap<int>* map = myMaps.get(i);
    if (map != nullptr) {
      bytes += map->getAllocatedBytes();
    }
  }
  return bytes;
}
