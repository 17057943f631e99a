package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

import java.util.Arrays;

/** Marking the call-tree frames of a method in a bit array. */
public final class FramesByMethodTest {
  private static final int METHOD = 30; // field id of "frame".method

  public static void main(String[] args) {
    Check.run("FramesByMethodTest", FramesByMethodTest::test);
  }

  private static void test() {
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    for (int f = 1; f <= 64; f++) {
      dbNsetIntFieldImpl(db, METHOD, f, 5);
    }
    dbNsetIntFieldImpl(db, METHOD, 3, 7);
    dbNsetIntFieldImpl(db, METHOD, 33, 7);
    dbNsetIntFieldImpl(db, METHOD, 41, 7); // beyond "to"

    int[] bits = new int[3];
    bits[2] = 0x100; // bits already set stay set
    dbNfillFramesByMethodImpl(db, 7, bits, 3, 40);
    equal("element 0", 1 << 3, bits[0]);
    equal("element 1", 1 << 1, bits[1]);
    equal("element 2", 0x100, bits[2]);

    int[] none = new int[2];
    dbNfillFramesByMethodImpl(db, 7, none, 10, 9);
    equal("from > to changes nothing", "[0, 0]", Arrays.toString(none));
    dbNfillFramesByMethodImpl(db, 7, new int[0], 10, 9);

    int[] exact = new int[2];
    dbNfillFramesByMethodImpl(db, 5, exact, 32, 63);
    equal("last bit of an array that is just long enough", 0xfffffdfd, exact[1]); // 33 and 41 are method 7

    // Frames never written have method 0 and are reached with creating lookups.
    int[] zero = new int[1];
    dbNfillFramesByMethodImpl(db, 0, zero, 0, 31);
    equal("frame 0 is the only one of method 0 below 32", 1, zero[0]);

    // Frames beyond the table read as the default record without growing it,
    // so a large range cannot allocate the call tree up to "to".
    int[] wide = new int[1000000 / 32 + 1];
    dbNfillFramesByMethodImpl(db, 0, wide, 1280, 1000000);
    equal("first frame beyond the table", -1, wide[40]);
    equal("last frame", 1, wide[31250]);
    equal("table not grown", 1280, dbNgetTableCapacityImpl(db, 8));

    refusesAll(
      refusal("null array", "bits != null (0, 0)", () -> dbNfillFramesByMethodImpl(db, 7, null, 0, 3)),
      refusal("null array, empty range", "bits != null (0, 0)", () -> dbNfillFramesByMethodImpl(db, 7, null, 5, 3)),
      refusal("negative from", "from >= 0 (-1, 0)", () -> dbNfillFramesByMethodImpl(db, 7, new int[4], -1, 3)),
      refusal("array too short", "to / 32 < bits.length (64, 2)", () -> dbNfillFramesByMethodImpl(db, 7, new int[2], 0, 64)),
      refusal("empty array", "to / 32 < bits.length (0, 0)", () -> dbNfillFramesByMethodImpl(db, 7, new int[0], 0, 0)),
      refusal("to at the int limit", "to / 32 < bits.length (2147483647, 4)",
              () -> dbNfillFramesByMethodImpl(db, 7, new int[4], 0, Integer.MAX_VALUE)));
    dbNdeleteNativeDatabaseImpl(db);
  }
}
