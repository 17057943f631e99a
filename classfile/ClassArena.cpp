/*
 * Manages the chunk list behind ClassArena: each new chunk is at least twice the size of the one
 * before and large enough for the request plus its header, and the destructor frees every chunk.
 */
#include "classfile/ClassArena.h"

#include <new>

ClassArena::ClassArena(size_t firstChunkSize)
    : myChunks(nullptr),
      myCursor(nullptr),
      myEnd(nullptr),
      myNextChunkSize(firstChunkSize < 1024 ? 1024 : firstChunkSize) {}

ClassArena::~ClassArena() {
  while (myChunks != nullptr) {
    Chunk* next = myChunks->myNext;
    ::operator delete(myChunks);
    myChunks = next;
  }
}

void ClassArena::addChunk(size_t atLeast) {
  // The chunk header takes the first 16 bytes, keeping the rest aligned.
  size_t size = myNextChunkSize;
  while (size < atLeast + 16) {
    // For example, with a next size of 1024, addChunk(2048) needs 2064 bytes, so the chunk becomes
    // 4096 and the next one 8192.
    size *= 2;
  }
  myNextChunkSize = size * 2;
  Chunk* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->myNext = myChunks;
  myChunks = chunk;
  myCursor = reinterpret_cast<char*>(chunk) + 16;
  myEnd = reinterpret_cast<char*>(chunk) + size;
}
