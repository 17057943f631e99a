#ifndef CVP_FRONTEND_NATIVEOBJECTHANDLES_H
#define CVP_FRONTEND_NATIVEOBJECTHANDLES_H

// Native objects that the front end holds as Java longs (an object storage,
// an object-id processor). A handle is a number from a counter, never an
// address and never given out twice, so a stale, forged or zero handle is
// refused instead of reaching freed memory.
//
// Thread contract (as for the databases, DBNativeHandles.h): the registry
// lock is held only for a lookup, an addition or a removal. A native holds a
// Use while it works on the object: the use pins the object and holds the
// object's own lock, so calls on one object run one at a time. Removing a
// handle refuses every later call and calls still waiting for the object;
// the last use frees it. Natives use one object at a time, so these locks
// never nest.

#include <jni.h>

#include <memory>
#include <mutex>
#include <unordered_map>

template <typename T>
class NativeObjectHandles {
  struct Entry {
    explicit Entry(T* object) : value(object) {}
    std::unique_ptr<T> value;
    int uses = 0;          // under the registry lock
    bool removed = false;  // under the registry lock
    std::mutex lock;       // held by the one native working on value
  };

 public:
  class Use {
   public:
    Use() = default;
    ~Use() { release(); }
    Use(Use&& other) noexcept : myOwner(other.myOwner), myEntry(other.myEntry) { other.myEntry = nullptr; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Use& operator=(Use&& other) noexcept {
      if (this != &other) {
        release();
        myOwner = other.myOwner;
        myEntry = other.myEntry;
        other.myEntry = nullptr;
      }
      return *this;
    }

    T* get() const { return myEntry == nullptr ? nullptr : myEntry->value.get(); }
    T* operator->() const { return get(); }
    bool operator==(std::nullptr_t) const { return myEntry == nullptr; }
    bool operator!=(std::nullptr_t) const { return myEntry != nullptr; }

   private:
    friend class NativeObjectHandles;
    Use(NativeObjectHandles* owner, Entry* entry) : myOwner(owner), myEntry(entry) {}
    void release() {
      if (myEntry == nullptr) return;
      myEntry->lock.unlock();
      myOwner->unpin(myEntry);
      myEntry = nullptr;
    }

    NativeObjectHandles* myOwner = nullptr;
    Entry* myEntry = nullptr;
  };

  // Takes the object; throws std::bad_alloc (the object is then freed).
  jlong add(T* object) {
    std::unique_ptr<T> owned(object);
    std::unique_ptr<Entry> entry(new Entry(nullptr));  // when this throws, owned frees the object
    entry->value = std::move(owned);
    std::lock_guard<std::mutex> holder(myLock);
    jlong handle = myNextHandle;
    myEntries.emplace(handle, entry.get());
    entry.release();
    myNextHandle++;
    return handle;
  }

  Use use(jlong handle) {
    Entry* entry;
    {
      std::lock_guard<std::mutex> holder(myLock);
      auto it = myEntries.find(handle);
      if (it == myEntries.end()) return Use();
      entry = it->second;
      entry->uses++;
    }
    entry->lock.lock();
    bool removed;
    {
      std::lock_guard<std::mutex> holder(myLock);
      removed = entry->removed;
    }
    if (removed) {
      entry->lock.unlock();
      unpin(entry);
      return Use();
    }
    return Use(this, entry);
  }

  // False when the handle names no live object.
  bool remove(jlong handle) {
    Entry* unused = nullptr;
    {
      std::lock_guard<std::mutex> holder(myLock);
      auto it = myEntries.find(handle);
      if (it == myEntries.end()) return false;
      Entry* entry = it->second;
      myEntries.erase(it);
      entry->removed = true;
      if (entry->uses == 0) unused = entry;
    }
    delete unused;  // a large storage takes a while: outside the lock
    return true;
  }

  // Handles start above the 32-bit range, so a handle cut to an int on its
  // way through Java never names an object; kinds differ in their bits 40+.
  explicit NativeObjectHandles(jlong firstHandle) : myNextHandle(firstHandle) {}

 private:
  void unpin(Entry* entry) {
    Entry* unused = nullptr;
    {
      std::lock_guard<std::mutex> holder(myLock);
      entry->uses--;
      if (entry->uses == 0 && entry->removed) unused = entry;
    }
    delete unused;
  }

  std::mutex myLock;
  std::unordered_map<jlong, Entry*> myEntries;
  jlong myNextHandle;
};

#endif
