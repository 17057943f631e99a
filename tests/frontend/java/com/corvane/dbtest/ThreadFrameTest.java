package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/** Thread-frame rows and the thread-frame index through the natives. */
public final class ThreadFrameTest {
  public static void main(String[] args) {
    Check.run("ThreadFrameTest", ThreadFrameTest::test);
  }

  private static void test() {
    lookups();
    rebuild();
    exhaustedIds();
    refusals();
    j2eeRebuild();
  }

  private static void lookups() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    equal("no map yet", -1, dbNgetTFIImpl(db, 1, 10, false));
    equal("lookup created no row", -1, dbNgetTableMinIndexImpl(db, 3));
    equal("first TFI", 0, dbNgetTFIImpl(db, 1, 10, true));
    equal("same pair, same TFI", 0, dbNgetTFIImpl(db, 1, 10, true));
    equal("same pair without create", 0, dbNgetTFIImpl(db, 1, 10, false));
    equal("other thread, same frame", 1, dbNgetTFIImpl(db, 2, 10, true));
    equal("same thread, other frame", 2, dbNgetTFIImpl(db, 1, 11, true));
    equal("frame without TFI", -1, dbNgetTFIImpl(db, 1, 12, false));
    equal("thread far beyond the others", 3, dbNgetTFIImpl(db, 5000, 70000, true));
    equal("row of TFI 3: thread", 5000, dbNgetTFIThreadIndexForTFIImpl(db, 3));
    equal("row of TFI 3: frame", 70000, dbNgetTFIFrameIDImpl(db, 3));
    equal("row of TFI 1: thread", 2, dbNgetTFIThreadIndexForTFIImpl(db, 1));
    equal("new TFI rows are stamped", 1, dbNgetRecordModificationStampImpl(db, 3, 2));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void rebuild() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int[][] rows = {{0, 1, 5}, {1, 2, 5}, {3, 1, 7}, {600, 9, 0}}; // {tfi, thread, frame}; row 2 stays empty
    for (int[] r : rows) {
      dbNsetTFIThreadIndexForTFIImpl(db, r[0], r[1]);
      dbNsetTFIFrameIDImpl(db, r[0], r[2]);
      equal("written thread of " + r[0], r[1], dbNgetTFIThreadIndexForTFIImpl(db, r[0]));
      equal("written frame of " + r[0], r[2], dbNgetTFIFrameIDImpl(db, r[0]));
    }
    equal("the natives do not stamp", 0, dbNgetRecordModificationStampImpl(db, 3, 0));
    equal("index is not built by writing rows", -1, dbNgetTFIImpl(db, 1, 5, false));
    dbNfillThreadFrameIndexImpl(db);
    for (int[] r : rows) {
      equal("rebuilt TFI of " + r[0], r[0], dbNgetTFIImpl(db, r[1], r[2], false));
    }
    equal("pair that has no row", -1, dbNgetTFIImpl(db, 1, 6, false));
    equal("capacity", 1280, dbNgetTableCapacityImpl(db, 3));
    equal("next new TFI follows the last row in use", 601, dbNgetTFIImpl(db, 3, 1, true));
    equal("empty row stays empty", 0, dbNgetTFIThreadIndexForTFIImpl(db, 2) + dbNgetTFIFrameIDImpl(db, 2));

    // A second rebuild finds the row that the index created since.
    dbNfillThreadFrameIndexImpl(db);
    equal("pair created after the rows were read is found again", 601, dbNgetTFIImpl(db, 3, 1, false));
    dbNdeleteNativeDatabaseImpl(db);
  }

  /**
   * Rows at the largest ids a table can hold: the rebuild takes only the ids
   * the rows use, and once none is left, creating a pair is an exception
   * while lookups and existing pairs keep working.
   */
  private static void exhaustedIds() {
    long full = dbNcreateNativeDatabaseImpl(-1, -1);
    dbNsetTFIFrameIDImpl(full, 0x7ffffeff, 5);
    dbNfillThreadFrameIndexImpl(full);
    refuses("no id left", "Thread-frame ids exhausted", () -> dbNgetTFIImpl(full, 1, 1, true));
    equal("the last row is indexed", 0x7ffffeff, dbNgetTFIImpl(full, 0, 5, false));
    equal("lookup without create", -1, dbNgetTFIImpl(full, 1, 1, false));
    dbNdeleteNativeDatabaseImpl(full);

    // A row some way below the last id leaves exactly the ids above it.
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    int last = 0x7ffffeff;
    int row = last - 300;
    dbNsetTFIThreadIndexForTFIImpl(db, row, 2);
    dbNsetTFIFrameIDImpl(db, row, 1);
    dbNfillThreadFrameIndexImpl(db);
    int created = 0;
    try {
      for (int f = 2; f < 1000; f++) {
        equal("TFI of frame " + f, row + f - 1, dbNgetTFIImpl(db, 2, f, true));
        created++;
      }
      fail("no exception after " + created + " new pairs");
    } catch (RuntimeException e) {
      equal("exception text", "Thread-frame ids exhausted", e.getMessage());
    }
    equal("pairs created until the ids ran out", last - row, created);
    equal("existing pair still found", row, dbNgetTFIImpl(db, 2, 1, true));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void refusals() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    refusesAll(
      refusal("get thread of TFI -1", "tfi >= 0 (-1, 0)", () -> dbNgetTFIThreadIndexForTFIImpl(db, -1)),
      refusal("set thread of TFI -1", "tfi >= 0 (-1, 0)", () -> dbNsetTFIThreadIndexForTFIImpl(db, -1, 1)),
      refusal("get frame of TFI -7", "tfi >= 0 (-7, 0)", () -> dbNgetTFIFrameIDImpl(db, -7)),
      refusal("set frame of a huge TFI", "tfi < MAX_RECORD_COUNT (2147483647, 2147483392)", () -> dbNsetTFIFrameIDImpl(db, Integer.MAX_VALUE, 1)),
      refusal("negative thread", "indexForTFI >= 0 (-1, 0)", () -> dbNgetTFIImpl(db, -1, 1, true)),
      refusal("negative thread without create", "indexForTFI >= 0 (-1, 0)", () -> dbNgetTFIImpl(db, -1, 1, false)),
      refusal("negative frame", "frame >= 0 (-2, 0)", () -> dbNgetTFIImpl(db, 1, -2, true)));
    equal("refusals created no TFI", 0, dbNgetTFIImpl(db, 1, 1, true));

    refusesAll(
      refusal("row with a negative thread", "indexForTFI >= 0 (-3, 0)", () -> dbNsetTFIThreadIndexForTFIImpl(db, 4, -3)),
      refusal("row with a huge thread", "indexForTFI <= kMaxIndexForTFI (16777216, 16777215)",
              () -> dbNsetTFIThreadIndexForTFIImpl(db, 4, 1 << 24)),
      refusal("row with a negative frame", "frame >= 0 (-8, 0)", () -> dbNsetTFIFrameIDImpl(db, 4, -8)),
      refusal("row with a huge frame", "frame <= kMaxFrame (268435456, 268435455)", () -> dbNsetTFIFrameIDImpl(db, 4, 1 << 28)),
      refusal("lookup of a huge thread", "indexForTFI <= kMaxIndexForTFI (2147483647, 16777215)",
              () -> dbNgetTFIImpl(db, Integer.MAX_VALUE, 1, true)),
      refusal("lookup of a huge frame", "frame <= kMaxFrame (2147483647, 268435455)",
              () -> dbNgetTFIImpl(db, 1, Integer.MAX_VALUE, true)));
    equal("refused values not written", 0, dbNgetTFIThreadIndexForTFIImpl(db, 4) + dbNgetTFIFrameIDImpl(db, 4));

    // Rows written through the field ids (as a damaged file would give them)
    // are left out of the rebuild, which reports them.
    dbNsetIntFieldImpl(db, 10, 4, -3);
    dbNsetIntFieldImpl(db, 11, 4, 8);
    dbNsetIntFieldImpl(db, 10, 5, 2);
    dbNsetIntFieldImpl(db, 11, 5, 9);
    refuses("rebuild over a damaged row", "rowsLeftOut == 0 (1, 0)", () -> dbNfillThreadFrameIndexImpl(db));
    equal("the good row is indexed all the same", 5, dbNgetTFIImpl(db, 2, 9, false));
    dbNsetIntFieldImpl(db, 10, 4, 2);
    dbNfillThreadFrameIndexImpl(db);
    equal("repaired row is indexed", 4, dbNgetTFIImpl(db, 2, 8, false));
    dbNdeleteNativeDatabaseImpl(db);
  }

  private static void j2eeRebuild() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    // {row, trn, frame, textSid, type}; rows 1 and 2 share their values.
    int[][] rows = {{0, 1, 2, 3, 4}, {1, 5, 6, 7, 8}, {2, 5, 6, 7, 8}, {700, -1, -2, -3, Integer.MIN_VALUE}};
    for (int[] r : rows) {
      for (int k = 0; k < 4; k++) {
        dbNsetIntFieldImpl(db, 12 + k, r[0], r[1 + k]);
      }
    }
    dbNfillJ2EEIndexImpl(db);
    equal("j2ee pool reserved every row id below the capacity", 1280, dbNgetNextIndexFromPoolImpl(db, 4));
    equal("rows unchanged", 6, dbNgetIntFieldImpl(db, 13, 2));
    dbNfillJ2EEIndexImpl(db); // rebuilding twice is harmless
    equal("pool after the second rebuild", 1280, dbNgetNextIndexFromPoolImpl(db, 4));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
