package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/**
 * A failed native allocation becomes the Java exception "db::oome" and the
 * database stays usable. The test runs with its address space limited
 * (ulimit -v), so that the 1 GiB chunk of one row of a very wide user table
 * cannot be allocated.
 */
public final class OomeTest {
  public static void main(String[] args) {
    Check.run("OomeTest", OomeTest::test);
  }

  private static void test() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int columns = 1 << 19; // LONG columns: 2^20 ints per row, 2^28 ints per chunk of 256 rows
    StringBuilder description = new StringBuilder("Wide\n" + columns + "\n");
    for (int i = 0; i < columns; i++) {
      description.append("c\n1\n");
    }
    int wide = dbNcreateUserTableImpl(db, description.toString());
    equal("wide table", 32, wide);
    refuses("row of the wide table", "db::oome", () -> dbNsetUserTableLongColumnImpl(db, wide, 0, 5, 1));
    refuses("read of the wide table", "db::oome", () -> dbNgetUserTableLongColumnImpl(db, wide, 0, 5));
    equal("no chunk was kept", -1, dbNgetTableMinIndexImpl(db, wide));
    dbNsetIntFieldImpl(db, 6, 1, 42);
    equal("the database still works", 42, dbNgetIntFieldImpl(db, 6, 1));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
