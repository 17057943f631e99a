#ifndef CVP_FRONTEND_OIDPROCESSOR_H
#define CVP_FRONTEND_OIDPROCESSOR_H

// Turns a heap snapshot's object ids (32- or 64-bit values with gaps) into
// dense 1-based ranks, the object indexes of an object storage: the ids are
// appended, sorted once, then looked up by binary search. The narrow form
// compares ids as signed 32-bit values (only their low half is kept); the
// wide form compares the whole signed 64-bit id.
//
// Sorting and lookup cover the ids appended so far: the front end appends
// all of them (its stated capacity) before it sorts.

#include <cstdint>
#include <memory>

class OIDProcessor {
 public:
  // Throws std::bad_alloc.
  OIDProcessor(bool wide, int capacity);

  int getCapacity() const { return myCapacity; }
  int getCount() const { return myCount; }
  bool isWide() const { return myWideIds != nullptr; }

  // Room for count more ids (the caller copies them in through the buffer
  // of the wide or narrow form).
  bool hasRoomFor(int64_t count) const { return count >= 0 && count <= int64_t(myCapacity) - myCount; }
  void processOID(int64_t oid);
  void processOIDs(const int64_t* oids, int count);

  void convertOIDsToIndices();
  // Position + 1 of oid among the sorted ids, 0 when absent.
  int getIndex(int64_t oid) const;

 private:
  std::unique_ptr<int32_t[]> myNarrowIds;
  std::unique_ptr<int64_t[]> myWideIds;
  int myCapacity;
  int myCount;
};

#endif
