package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** User tables: creation from a description, typed columns, refusals. */
public final class UserTableTest {
  // Column index and column type differ in every column (key 0, string 1,
  // long 2, int 3), so that a swapped pair in a message shows.
  private static final String MIXED = "Mixed\n4\na key\n3\na string\n2\na long\n1\nan int\n0\n";

  public static void main(String[] args) {
    Check.run("UserTableTest", UserTableTest::test);
  }

  private static void test() {
    creation();
    columns();
    refusals();
  }

  private static void creation() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    Object[][] refused = {
      {null, -3}, {"", -3}, {"\n\n\n", -3},
      {"name only", -4},
      {"t\n0\n", -5}, {"t\nno digits\n", -5}, {"t\n-3\n", -5},
      {"t\n2\na\n0\n", -6},
      {"t\n1\na\n", -7},
      {"t\n1\na\n4\n", -8}, {"t\n1\na\n-1\n", -8},
    };
    for (Object[] c : refused) {
      equal("description " + c[0], (int) (Integer) c[1], dbNcreateUserTableImpl(db, (String) c[0]));
    }
    // Refused descriptions consume no id; slots are handed out from 32.
    equal("class loading table",
          32, dbNcreateUserTableImpl(db, "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n2\nLoaded or Unloaded\n2\n"));
    equal("blank lines are harmless", 33, dbNcreateUserTableImpl(db, "\nB\n\n1\n\nx\n\n 3 trailing\n\n"));
    equal("non-ASCII name", 34, dbNcreateUserTableImpl(db, "Zeit \u00fcber \u4e2d\u6587 \ud83d\ude00\n1\nv\n0\n"));
    for (int id = 35; id <= 127; id++) {
      equal("table " + id, id, dbNcreateUserTableImpl(db, "T" + id + "\n1\nv\n0\n"));
    }
    equal("all 96 slots taken", -1, dbNcreateUserTableImpl(db, "Late\n1\nv\n0\n"));
    equal("refused table created no slot", -1, dbNcreateUserTableImpl(db, ""));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void columns() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int t = dbNcreateUserTableImpl(db, MIXED);
    equal("first user table", 32, t);
    equal("capacity", 1280, dbNgetTableCapacityImpl(db, t));
    equal("min index of an empty table", -1, dbNgetTableMinIndexImpl(db, t));
    equal("first row id", 0, dbNgetNextIndexFromPoolImpl(db, t));

    // Every column of two neighbouring rows, each with its own value.
    for (int row = 300; row <= 301; row++) {
      dbNsetUserTableIntColumnImpl(db, t, row, 3, -row);
      dbNsetUserTableLongColumnImpl(db, t, row, 2, 0x123456789abcdefL * row);
      dbNsetUserTableStringColumnImpl(db, t, row, 1, row + 1);
      dbNsetUserTableForeignKeyColumnImpl(db, t, row, 0, row + 2);
    }
    for (int row = 300; row <= 301; row++) {
      equal("int column", -row, dbNgetUserTableIntColumnImpl(db, t, row, 3));
      equal("long column", 0x123456789abcdefL * row, dbNgetUserTableLongColumnImpl(db, t, row, 2));
      equal("string column", row + 1, dbNgetUserTableStringColumnImpl(db, t, row, 1));
      equal("foreign key column", row + 2, dbNgetUserTableForeignKeyColumnImpl(db, t, row, 0));
      equal("not stamped", 0, dbNgetRecordModificationStampImpl(db, t, row));
    }
    equal("row 300 allocated chunk 1 only", 256, dbNgetTableMinIndexImpl(db, t));
    equal("never written row reads 0", 0L, dbNgetUserTableLongColumnImpl(db, t, 5, 2));
    equal("and stays absent", 0, dbNgetRecordModificationStampImpl(db, t, 5));
    equal("reading allocated its chunk", 0, dbNgetTableMinIndexImpl(db, t));
    dbNsetRecordModificationStampImpl(db, t, 300, 4);
    equal("stamp", 4, dbNgetRecordModificationStampImpl(db, t, 300));
    equal("stamp is apart from the columns", -300, dbNgetUserTableIntColumnImpl(db, t, 300, 3));

    // Predefined columns with the wrong type or twice are refused as a
    // description, never built into a broken table.
    int bad = dbNcreateUserTableImpl(db, "Bad\n1\nthread\n1\n");
    isTrue("predefined column with the wrong type refused: " + bad, bad < 0);
    int twice = dbNcreateUserTableImpl(db, "Twice\n2\nframe\n0\nframe\n0\n");
    isTrue("predefined column twice refused: " + twice, twice < 0);
    equal("next table after the refusals", 33, dbNcreateUserTableImpl(db, MIXED));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void refusals() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int t = dbNcreateUserTableImpl(db, MIXED);
    refusesAll(
      refusal("built-in table", "Table is null: 5", () -> dbNgetUserTableIntColumnImpl(db, 5, 0, 3)),
      refusal("slot 31", "Table is null: 31", () -> dbNsetUserTableIntColumnImpl(db, 31, 0, 0, 1)),
      refusal("slot 128", "Table is null: 128", () -> dbNgetUserTableLongColumnImpl(db, 128, 0, 1)),
      refusal("slot -1", "Table is null: -1", () -> dbNsetUserTableLongColumnImpl(db, -1, 0, 1, 1)),
      refusal("empty slot", "Table is null: 33", () -> dbNgetUserTableStringColumnImpl(db, 33, 0, 2)),
      refusal("empty slot set", "Table is null: 127", () -> dbNsetUserTableForeignKeyColumnImpl(db, 127, 0, 3, 1)),
      refusal("negative row", "recordIndex >= 0 (-1, 0)", () -> dbNgetUserTableIntColumnImpl(db, t, -1, 3)),
      refusal("huge row", "recordIndex < MAX_RECORD_COUNT (2147483647, 2147483392)",
              () -> dbNsetUserTableIntColumnImpl(db, t, Integer.MAX_VALUE, 3, 1)),
      refusal("negative column", "columnIndex >= 0 (-1, 0)", () -> dbNsetUserTableIntColumnImpl(db, t, 0, -1, 1)),
      refusal("column past the end", "columnIndex < columnCount (4, 4)", () -> dbNgetUserTableForeignKeyColumnImpl(db, t, 0, 4)),
      refusal("int of a long column", "columnType == COLUMN_TYPE_INT (2, 1)", () -> dbNgetUserTableIntColumnImpl(db, t, 0, 2)),
      refusal("long of an int column", "columnType == COLUMN_TYPE_LONG (3, 0)", () -> dbNsetUserTableLongColumnImpl(db, t, 0, 3, 1)),
      refusal("string of a key column", "columnType == COLUMN_TYPE_STRING (0, 3)", () -> dbNgetUserTableStringColumnImpl(db, t, 0, 0)),
      refusal("key of a string column", "columnType == COLUMN_TYPE_FOREIGN_KEY (1, 2)", () -> dbNsetUserTableForeignKeyColumnImpl(db, t, 0, 1, 1)),
      refusal("negative string id", "stringId >= 0 (-1, 0)", () -> dbNsetUserTableStringColumnImpl(db, t, 0, 1, -1)));
    equal("refusals created no table", -1, dbNgetTableMinIndexImpl(db, t));
    refuses("no table made in slot 33", "Table is null: 33", () -> dbNgetTableCapacityImpl(db, 33));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
