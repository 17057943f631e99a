/*
 * Checks the J2EE method table's row and key counts, and that J2EEMethod's hash and
 * J2EEHelper::find work on the exact name and descriptor.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "classfile/J2EEHelper.h"

TEST(J2EEMethodTable, HoldsEachDistinctKeyOnce) {
  int rows = 0;
  while (ourJ2EEMethodTable[rows][0] != nullptr) {
    rows++;
  }
  EXPECT_EQ(86, rows);
  // Rows 1/17 and 36/37 repeat a key.
  EXPECT_EQ(84, J2EEHelper::ourAllMethods.size());
  EXPECT_EQ(12, J2EEHelper::ourAllInterfaceNames.size());
}

TEST(J2EEMethodTable, HashIsJavaStringHashOfNameThenDescriptor) {
  J2EEMethod method("close", "()V", 4, 1);
  // "close()V".hashCode() in Java.
  int h = 0;
  for (const char* p = "close()V"; *p != 0; p++) {
    h = (int)(31u * (unsigned)h + (unsigned)*p);
  }
  EXPECT_EQ(h, method.getHash());
  const char* name = "executeQuery(";
  // The name length 12 stops before the '(' in the buffer, so only the given lengths are compared.
  const J2EEMethod* found = J2EEHelper::find(name, 12, "()Ljava/sql/ResultSet;", 22);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(2, found->getInstrumentationType());
  // A descriptor one character short finds nothing.
  EXPECT_EQ(nullptr, J2EEHelper::find(name, 12, "()Ljava/sql/ResultSet", 21));
}
