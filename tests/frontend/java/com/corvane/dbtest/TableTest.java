package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** The operations on tables by id: capacity, lowest row, stamps, clearing, index pools. */
public final class TableTest {
  /** First row id of the index pool of each built-in table. */
  private static final int[] FIRST_ID = {1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0};

  public static void main(String[] args) {
    Check.run("TableTest", TableTest::test);
  }

  private static void test() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int user = dbNcreateUserTableImpl(db, "U\n1\nv\n0\n");
    for (int t = 0; t < 19; t++) {
      equal("capacity of " + t, t == 2 ? 10486016 : 1280, dbNgetTableCapacityImpl(db, t));
      equal("min index of " + t, -1, dbNgetTableMinIndexImpl(db, t));
      equal("first id of " + t, FIRST_ID[t], dbNgetNextIndexFromPoolImpl(db, t));
      equal("second id of " + t, FIRST_ID[t] + 1, dbNgetNextIndexFromPoolImpl(db, t));
    }

    int[] tables = {6, 15, user};
    for (int t : tables) {
      dbNsetRecordModificationStampImpl(db, t, 300, 4);
      dbNsetRecordModificationStampImpl(db, t, 301, -9);
      equal("stamp of " + t, 4, dbNgetRecordModificationStampImpl(db, t, 300));
      equal("deletion stamp of " + t, -9, dbNgetRecordModificationStampImpl(db, t, 301));
      equal("min index of " + t, 256, dbNgetTableMinIndexImpl(db, t));
      equal("stamp beyond the capacity of " + t, 0, dbNgetRecordModificationStampImpl(db, t, 5000));
      equal("reading did not grow " + t, 1280, dbNgetTableCapacityImpl(db, t));
      dbNsetRecordModificationStampImpl(db, t, 5000, 2);
      equal("writing grew " + t, 5120, dbNgetTableCapacityImpl(db, t));
      dbNclearTableImpl(db, t);
      equal("cleared " + t, -1, dbNgetTableMinIndexImpl(db, t));
      equal("cleared stamp of " + t, 0, dbNgetRecordModificationStampImpl(db, t, 300));
      equal("capacity kept by " + t, 5120, dbNgetTableCapacityImpl(db, t));
      equal("pool restarted for " + t, 0, dbNgetNextIndexFromPoolImpl(db, t));
    }

    int[] missing = {-1, 19, 31, 128, 33, Integer.MIN_VALUE};
    for (int t : missing) {
      String m = "Table is null: " + t;
      refusesAll(
        refusal("capacity of " + t, m, () -> dbNgetTableCapacityImpl(db, t)),
        refusal("min index of " + t, m, () -> dbNgetTableMinIndexImpl(db, t)),
        refusal("get stamp of " + t, m, () -> dbNgetRecordModificationStampImpl(db, t, 0)),
        refusal("set stamp of " + t, m, () -> dbNsetRecordModificationStampImpl(db, t, 0, 1)),
        refusal("clear " + t, m, () -> dbNclearTableImpl(db, t)),
        refusal("next index of " + t, m, () -> dbNgetNextIndexFromPoolImpl(db, t)));
    }
    refusesAll(
      refusal("get stamp of a negative row", "recordIndex >= 0 (-1, 0)", () -> dbNgetRecordModificationStampImpl(db, 1, -1)),
      refusal("set stamp of a negative row", "recordIndex >= 0 (-300, 0)", () -> dbNsetRecordModificationStampImpl(db, user, -300, 1)),
      refusal("set stamp of a huge row", "recordIndex < MAX_RECORD_COUNT (2147483392, 2147483392)",
              () -> dbNsetRecordModificationStampImpl(db, 8, 2147483392, 1)));
    equal("largest row id is accepted", 0, dbNgetRecordModificationStampImpl(db, 8, 2147483391));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
