#include "frontend/RefTable.h"

RefTable::RefTable(const char* baseName, int objectSlots)
    : myStartsCounts(KString(baseName) + "-sc", 2 * int64_t(objectSlots)),
      myRefs(KString(baseName) + "-r", 0),
      myNextFreeSlot(0) {
  KASSERT_TEXT(baseName != nullptr, "s1");
}
