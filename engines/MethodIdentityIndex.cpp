/*
 * Reads a method's identity triple from its own row, so the index itself keeps only method
 * indexes.
 */
#include "engines/MethodIdentityIndex.h"

#include "database/DB.h"
#include "foundation/KAssert.h"

IntTriple MethodIdentityRows::keyOf(int methodIndex) {
  const MethodRecord* record = ourDB->methodTable->findRecord(methodIndex);
  KASSERT(record != nullptr);
  return IntTriple(record->nameSid, record->signatureSid, record->classSid);
}
