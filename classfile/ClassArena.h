#ifndef CVP_CLASSFILE_CLASSARENA_H
#define CVP_CLASSFILE_CLASSARENA_H

// Bump allocator for the objects of one parsed class: a class file holds a
// few hundred small model objects that live and die together, and a heap
// allocation each was the largest cost of parsing. Memory is given back
// only when the arena is destroyed; destructors of the objects placed in it
// are run by their owner.
//
// Threads: belongs to one class model.

#include <cstddef>
#include <new>
#include <utility>

class ClassArena {
 public:
  explicit ClassArena(size_t firstChunkSize);
  ~ClassArena();

  void* allocate(size_t size) {
    size = (size + 15) & ~(size_t)15;
    if ((size_t)(myEnd - myCursor) < size) {
      addChunk(size);
    }
    void* result = myCursor;
    myCursor += size;
    return result;
  }

 private:
  ClassArena(const ClassArena&) = delete;
  ClassArena& operator=(const ClassArena&) = delete;
  void addChunk(size_t atLeast);

  struct Chunk {
    Chunk* myNext;
  };
  Chunk* myChunks;
  char* myCursor;
  char* myEnd;
  size_t myNextChunkSize;
};

// Creates a T in the arena when one is given, else on the heap.
template <typename T, typename... Args>
T* arenaNew(ClassArena* arena, Args&&... args) {
  if (arena != nullptr) {
    return new (arena->allocate(sizeof(T))) T(std::forward<Args>(args)...);
  }
  return new T(std::forward<Args>(args)...);
}

// Ends an object made by arenaNew: its destructor only when it lives in the
// arena (the arena owns the memory), delete otherwise.
template <typename T>
void arenaDelete(T* object, bool inArena) {
  if (object == nullptr) {
    return;
  }
  if (inArena) {
    object->~T();
  } else {
    delete object;
  }
}

#endif
