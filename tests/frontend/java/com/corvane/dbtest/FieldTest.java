package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** Typed field access of the built-in tables by field id. */
public final class FieldTest {
  /** Field id -> {table id, width in bytes}; field 0 is the string body pointer. */
  private static final int[][] FIELDS = {
    {0, 0},
    {1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 8},           // thread
    {2, 4}, {2, 4}, {2, 4}, {2, 4},                   // method
    {3, 4}, {3, 4},                                   // threadframe
    {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 8}, {4, 8},   // j2ee
    {5, 4}, {5, 4}, {5, 4}, {5, 4}, {5, 8}, {5, 8},   // monitor
    {6, 8}, {6, 8},                                   // cpuprofiling
    {7, 4}, {7, 4}, {7, 8},                           // instancecounts
    {8, 4}, {8, 4}, {8, 4}, {8, 4},                   // frame
    {10, 4}, {10, 8},                                 // snapshot
    {11, 8}, {11, 8},                                 // allocinfo
    {12, 4}, {12, 4}, {12, 4},                        // allocator
    {13, 4}, {13, 4}, {13, 8},                        // generation
    {14, 4}, {14, 4},                                 // properties
    {16, 4}, {16, 4}, {16, 4}, {16, 8},               // threadstate
    {17, 4}, {17, 4}, {17, 4}, {17, 4}, {17, 8},      // exception
    {18, 4}, {18, 4},                                 // tele_ext
  };

  public static void main(String[] args) {
    Check.run("FieldTest", FieldTest::test);
  }

  private static int intValue(int field) {
    return 1000 * field + 7;
  }

  private static long longValue(int field) {
    return ((long) field << 40) | 0x80000001L; // both halves matter
  }

  private static void test() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    equal("field count", 56, FIELDS.length);

    // Defaults of a row never written: the "frame" table's links are -1.
    int[][] frameDefaults = {{29, -1}, {30, 0}, {31, -1}, {32, -1}};
    for (int[] d : frameDefaults) {
      equal("default of field " + d[0], d[1], dbNgetIntFieldImpl(db, d[0], 7));
    }
    equal("row read but not written stays absent", 0, dbNgetRecordModificationStampImpl(db, 8, 7));

    // Write every field of row 3, then read them all back: a field that
    // lands on another field's bytes shows up here.
    int row = 3;
    for (int f = 1; f < FIELDS.length; f++) {
      if (FIELDS[f][1] == 4) {
        dbNsetIntFieldImpl(db, f, row, intValue(f));
      } else {
        dbNsetLongFieldImpl(db, f, row, longValue(f));
      }
    }
    for (int f = 1; f < FIELDS.length; f++) {
      if (FIELDS[f][1] == 4) {
        equal("int field " + f, intValue(f), dbNgetIntFieldImpl(db, f, row));
      } else {
        equal("long field " + f, longValue(f), dbNgetLongFieldImpl(db, f, row));
      }
      equal("no stamp written through field " + f, 0, dbNgetRecordModificationStampImpl(db, FIELDS[f][0], row));
      isTrue("row 2 of field " + f + " untouched",
             FIELDS[f][1] == 4 ? dbNgetIntFieldImpl(db, f, 2) == (f >= 29 && f <= 32 && f != 30 ? -1 : 0)
                               : dbNgetLongFieldImpl(db, f, 2) == 0);
    }

    // A far row grows the table rather than writing outside it.
    dbNsetLongFieldImpl(db, 24, 100000, -5L);
    equal("far cpuprofiling row", -5L, dbNgetLongFieldImpl(db, 24, 100000));
    equal("capacity after far row", (100000 / 256 + 1) * 256, dbNgetTableCapacityImpl(db, 6));

    refusesAll(
      refusal("int field -1", "fieldID >= 0 (-1, 0)", () -> dbNgetIntFieldImpl(db, -1, 0)),
      refusal("int field 56", "fieldID < FIELD_COUNT (56, 56)", () -> dbNgetIntFieldImpl(db, 56, 0)),
      refusal("set long field min int", "fieldID >= 0 (-2147483648, 0)",
              () -> dbNsetLongFieldImpl(db, Integer.MIN_VALUE, 0, 1)),
      refusal("set int field 1000", "fieldID < FIELD_COUNT (1000, 56)", () -> dbNsetIntFieldImpl(db, 1000, 0, 1)),
      refusal("set string body as int", "fieldID != 0 (0, 0)", () -> dbNsetIntFieldImpl(db, 0, 1, 5)),
      refusal("set string body as long", "fieldID != 0 (0, 0)", () -> dbNsetLongFieldImpl(db, 0, 1, 5)),
      refusal("read string body as long", "fieldID != 0 (0, 0)", () -> dbNgetLongFieldImpl(db, 0, 1)),
      refusal("read string body as int", "fieldID != 0 (0, 0)", () -> dbNgetIntFieldImpl(db, 0, 1)),
      refusal("int read of a long field", "fieldWidth == 4 (5, 8)", () -> dbNgetIntFieldImpl(db, 5, 0)),
      refusal("int write of a long field", "fieldWidth == 4 (53, 8)", () -> dbNsetIntFieldImpl(db, 53, 0, 1)),
      refusal("long read of an int field", "fieldWidth == 8 (1, 4)", () -> dbNgetLongFieldImpl(db, 1, 0)),
      refusal("long write of an int field", "fieldWidth == 8 (55, 4)", () -> dbNsetLongFieldImpl(db, 55, 0, 1)),
      refusal("negative row read", "recordIndex >= 0 (-1, 0)", () -> dbNgetIntFieldImpl(db, 1, -1)),
      refusal("negative row write", "recordIndex >= 0 (-256, 0)", () -> dbNsetLongFieldImpl(db, 5, -256, 1)),
      refusal("row beyond any capacity", "recordIndex < MAX_RECORD_COUNT (2147483647, 2147483392)",
              () -> dbNsetIntFieldImpl(db, 1, Integer.MAX_VALUE, 1)));
    equal("string row 1 untouched by the refused writes", null, dbNgetStringImpl(db, 1));

    dbNdeleteNativeDatabaseImpl(db);
  }
}
