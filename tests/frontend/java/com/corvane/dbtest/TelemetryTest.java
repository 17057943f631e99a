package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** Telemetry values with the trimming of old samples, and property rows. */
public final class TelemetryTest {
  private static final int TELE = 15;
  private static final int THREADSTATE = 16;
  private static final int TELE_EXT = 18;

  public static void main(String[] args) {
    Check.run("TelemetryTest", TelemetryTest::test);
  }

  private static void test() {
    columns();
    trimming();
    noTrimming();
    properties();
  }

  /** Rows are present only once stamped; the natives do not stamp them. */
  private static void sample(long db, int row, int column, int value) {
    dbNsetRecordModificationStampImpl(db, TELE, row, 1);
    dbNsetTeleValueImpl(db, row, column, value);
  }

  private static void columns() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    equal("absent row", 0, dbNgetTeleValueImpl(db, 2, 0));
    equal("reading did not create it", -1, dbNgetTableMinIndexImpl(db, TELE));
    for (int c = 0; c <= 16; c++) {
      sample(db, 2, c, 100 + c);
    }
    for (int c = 0; c <= 16; c++) {
      equal("column " + c, 100 + c, dbNgetTeleValueImpl(db, 2, c));
      equal("neighbour row, column " + c, 0, dbNgetTeleValueImpl(db, 3, c));
    }
    equal("stamp is apart from column 0", 1, dbNgetRecordModificationStampImpl(db, TELE, 2));
    dbNsetTeleValueImpl(db, 7, 3, 9);
    equal("unstamped row reads as absent", 0, dbNgetTeleValueImpl(db, 7, 3));
    refusesAll(
      refusal("get column -1", "column >= 0 (-1, 0)", () -> dbNgetTeleValueImpl(db, 2, -1)),
      refusal("get column 17", "column < 17 (17, 17)", () -> dbNgetTeleValueImpl(db, 2, 17)),
      refusal("set column -1", "column >= 0 (-1, 0)", () -> dbNsetTeleValueImpl(db, 2, -1, 5)),
      refusal("set column 100", "column < 17 (100, 17)", () -> dbNsetTeleValueImpl(db, 2, 100, 5)),
      refusal("get negative row", "recordIndex >= 0 (-1, 0)", () -> dbNgetTeleValueImpl(db, -1, 0)),
      refusal("set negative row", "recordIndex >= 0 (-20, 0)", () -> dbNsetTeleValueImpl(db, -20, 0, 5)),
      refusal("set huge row", "recordIndex < MAX_RECORD_COUNT (2147483640, 2147483392)",
              () -> dbNsetTeleValueImpl(db, 2147483640, 0, 5)));
    equal("refused writes changed nothing", 100, dbNgetTeleValueImpl(db, 2, 0));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void trimming() {
    long db = dbNcreateNativeDatabaseImpl(100, -1);
    // Sample 256 keeps its thread states from row 600 and its extra values from row 300.
    for (int r : new int[] {0, 511, 512, 600}) {
      dbNsetRecordModificationStampImpl(db, THREADSTATE, r, 1);
    }
    for (int r : new int[] {0, 255, 256, 300}) {
      dbNsetRecordModificationStampImpl(db, TELE_EXT, r, 1);
    }
    for (int r = 0; r < 360; r++) {
      sample(db, r, 0, r + 1);
    }
    sample(db, 256, 14, 600);
    sample(db, 256, 16, 300);
    equal("bounds up to 240 freed nothing", 1, dbNgetTeleValueImpl(db, 0, 0));
    equal("tele rows from 0", 0, dbNgetTableMinIndexImpl(db, TELE));

    sample(db, 360, 0, 361); // bound 260 frees tele chunk 0
    equal("dropped sample", 0, dbNgetTeleValueImpl(db, 0, 0));
    equal("dropped sample 255", 0, dbNgetTeleValueImpl(db, 255, 0));
    equal("kept sample 256", 257, dbNgetTeleValueImpl(db, 256, 0));
    equal("kept sample 359", 360, dbNgetTeleValueImpl(db, 359, 0));
    equal("tele rows from 256", 256, dbNgetTableMinIndexImpl(db, TELE));
    equal("thread states below 512 dropped", 0, dbNgetRecordModificationStampImpl(db, THREADSTATE, 511));
    equal("thread state 512 kept", 1, dbNgetRecordModificationStampImpl(db, THREADSTATE, 512));
    equal("thread states from 512", 512, dbNgetTableMinIndexImpl(db, THREADSTATE));
    equal("extra value 255 dropped", 0, dbNgetRecordModificationStampImpl(db, TELE_EXT, 255));
    equal("extra value 256 kept", 1, dbNgetRecordModificationStampImpl(db, TELE_EXT, 256));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void noTrimming() {
    long unlimited = dbNcreateNativeDatabaseImpl(-1, -1);
    for (int r = 0; r <= 1000; r++) {
      sample(unlimited, r, 0, r + 1);
    }
    equal("no limit keeps sample 0", 1, dbNgetTeleValueImpl(unlimited, 0, 0));
    dbNdeleteNativeDatabaseImpl(unlimited);

    // Any negative limit means no limit; -20 would otherwise free the chunk
    // of sample 500 while it is written.
    long negative = dbNcreateNativeDatabaseImpl(-20, -1);
    for (int r = 0; r <= 500; r++) {
      sample(negative, r, 0, r + 1);
    }
    equal("negative limit keeps sample 0", 1, dbNgetTeleValueImpl(negative, 0, 0));
    equal("and sample 499", 500, dbNgetTeleValueImpl(negative, 499, 0));
    dbNdeleteNativeDatabaseImpl(negative);

    long db = dbNcreateNativeDatabaseImpl(100, -1);
    sample(db, 0, 0, 1);
    sample(db, 380, 3, 1);
    equal("other columns never trim", 1, dbNgetTeleValueImpl(db, 0, 0));
    sample(db, 381, 0, 1);
    equal("rows that are not multiples of 20 never trim", 1, dbNgetTeleValueImpl(db, 0, 0));
    // Damaged first-row ids in the oldest kept sample do no harm.
    sample(db, 256, 14, -5);
    sample(db, 256, 16, Integer.MAX_VALUE);
    dbNsetRecordModificationStampImpl(db, THREADSTATE, 3, 1);
    sample(db, 400, 0, 1);
    equal("trimmed at 400", 0, dbNgetTeleValueImpl(db, 0, 0));
    equal("negative first thread state frees nothing", 1, dbNgetRecordModificationStampImpl(db, THREADSTATE, 3));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void properties() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    dbNsetPropertyNameImpl(db, 3, 42);
    dbNsetPropertyValueImpl(db, 3, -7);
    equal("name", 42, dbNgetPropertyNameImpl(db, 3));
    equal("value", -7, dbNgetPropertyValueImpl(db, 3));
    equal("name through the field id", 42, dbNgetIntFieldImpl(db, 43, 3));
    equal("other row", 0, dbNgetPropertyNameImpl(db, 2));
    equal("not stamped", 0, dbNgetRecordModificationStampImpl(db, 14, 3));
    refusesAll(
      refusal("get name of -1", "recordIndex >= 0 (-1, 0)", () -> dbNgetPropertyNameImpl(db, -1)),
      refusal("set name of -1", "recordIndex >= 0 (-1, 0)", () -> dbNsetPropertyNameImpl(db, -1, 1)),
      refusal("get value of -1", "recordIndex >= 0 (-1, 0)", () -> dbNgetPropertyValueImpl(db, -1)),
      refusal("set value of -1", "recordIndex >= 0 (-1, 0)", () -> dbNsetPropertyValueImpl(db, -1, 1)),
      refusal("set value of a huge row", "recordIndex < MAX_RECORD_COUNT (2147483647, 2147483392)",
              () -> dbNsetPropertyValueImpl(db, Integer.MAX_VALUE, 1)));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
