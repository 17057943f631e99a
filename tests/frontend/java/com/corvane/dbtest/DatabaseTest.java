package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

/**
 * Creating, describing and deleting databases, and the refusal of every
 * native when its handle does not name a live database.
 */
public final class DatabaseTest {
  public static void main(String[] args) {
    Check.run("DatabaseTest", DatabaseTest::test);
  }

  private static void test() throws InterruptedException {
    long db = dbNcreateNativeDatabaseImpl(10, 20);
    long other = dbNcreateNativeDatabaseImpl(-1, -1);
    isTrue("handles are not 0", db != 0 && other != 0);
    isTrue("two databases have two handles", db != other);

    statistics(db);

    // Two databases are independent of each other.
    dbNsetIntFieldImpl(db, 6, 1, 77);
    equal("field of the other database", 0, dbNgetIntFieldImpl(other, 6, 1));
    equal("string in db", 1, dbNgetStrIDImpl(db, "x", true));
    equal("string pools are separate", 0, dbNgetStrIDImpl(other, "x", false));

    dbNdeleteNativeDatabaseImpl(0); // does nothing
    dbNdeleteNativeDatabaseImpl(other);
    equal("survivor keeps its data", 77, dbNgetIntFieldImpl(db, 6, 1));

    String deleted = "Unknown database: " + other;
    refusesAll(everyNative(other, deleted));
    refuses("delete twice", deleted, () -> dbNdeleteNativeDatabaseImpl(other));
    refusesAll(everyNative(0, "Database is null: 0"));
    long unknown = db ^ 0x5a5a0;
    refusesAll(everyNative(unknown, "Unknown database: " + unknown));
    refuses("delete unknown", "Unknown database: " + unknown, () -> dbNdeleteNativeDatabaseImpl(unknown));
    refuses("delete negative", "Unknown database: -8", () -> dbNdeleteNativeDatabaseImpl(-8));

    // A new database may take the memory of a deleted one, never its
    // handle: the old handle stays dead and cannot reach the new database.
    long again = dbNcreateNativeDatabaseImpl(1, 1);
    isTrue("a new database gets a new handle", again != other && again != db);
    equal("new database starts empty", 0, dbNgetIntFieldImpl(again, 6, 1));
    refusesAll(everyNative(other, deleted));
    equal("the stale handle wrote nothing", 0, dbNgetIntFieldImpl(again, 1, 1));
    refuses("deleting through the stale handle", deleted, () -> dbNdeleteNativeDatabaseImpl(other));
    equal("the new database is still live", 0, dbNgetIntFieldImpl(again, 6, 1));
    dbNdeleteNativeDatabaseImpl(again);
    dbNdeleteNativeDatabaseImpl(db);
    refuses("deleted first database", "Unknown database: " + db, () -> dbNgetTableCapacityImpl(db, 0));
    neverReused();
    threads();
    sharedHandles();
  }

  /** Create and delete many times: no handle comes back, none fits in an int. */
  private static void neverReused() {
    java.util.Set<Long> seen = new java.util.HashSet<>();
    for (int i = 0; i < 2000; i++) {
      long h = dbNcreateNativeDatabaseImpl(-1, -1);
      if (!seen.add(h)) {
        fail("handle " + h + " given out twice");
        break;
      }
      dbNdeleteNativeDatabaseImpl(h);
    }
    long last = dbNcreateNativeDatabaseImpl(-1, -1);
    isTrue("a handle cut to an int names no database", last != (int) last);
    refuses("handle cut to an int", "Unknown database: " + (int) last, () -> dbNgetTableCapacityImpl((int) last, 0));
    dbNdeleteNativeDatabaseImpl(last);
  }

  /**
   * Threads share handles that other threads delete and replace at any
   * moment: every call either works or is refused with "Unknown database: h"
   * for the handle it was given; none reaches a freed or another database.
   */
  private static void sharedHandles() throws InterruptedException {
    java.util.concurrent.atomic.AtomicLongArray slots = new java.util.concurrent.atomic.AtomicLongArray(4);
    for (int i = 0; i < slots.length(); i++) {
      slots.set(i, dbNcreateNativeDatabaseImpl(-1, -1));
      dbNsetIntFieldImpl(slots.get(i), 6, 1, 42);
    }
    Thread[] threads = new Thread[4];
    String[] errors = new String[threads.length];
    long end = System.nanoTime() + 1_500_000_000L;
    for (int t = 0; t < threads.length; t++) {
      int me = t;
      threads[t] = new Thread(() -> {
        java.util.Random random = new java.util.Random(me);
        while (System.nanoTime() < end && errors[me] == null) {
          int slot = random.nextInt(slots.length());
          long h = slots.get(slot);
          try {
            switch (random.nextInt(5)) {
              case 0: {
                long fresh = dbNcreateNativeDatabaseImpl(-1, -1);
                dbNsetIntFieldImpl(fresh, 6, 1, 42);
                if (slots.compareAndSet(slot, h, fresh)) {
                  dbNdeleteNativeDatabaseImpl(h);
                } else {
                  dbNdeleteNativeDatabaseImpl(fresh);
                }
                break;
              }
              case 1:
                dbNfillJ2EEIndexImpl(h);
                break;
              case 2:
                dbNgetDatabaseStatisticsImpl(h);
                break;
              default:
                int value = dbNgetIntFieldImpl(h, 6, 1);
                if (value != 42) errors[me] = "handle " + h + " read " + value;
            }
          } catch (RuntimeException e) {
            if (!("Unknown database: " + h).equals(e.getMessage())) errors[me] = "handle " + h + ": " + e;
          }
        }
      });
      threads[t].start();
    }
    for (int t = 0; t < threads.length; t++) {
      threads[t].join();
      isTrue("thread " + t + ": " + errors[t], errors[t] == null);
    }
    for (int i = 0; i < slots.length(); i++) {
      dbNdeleteNativeDatabaseImpl(slots.get(i));
    }
  }

  /** Different databases may be used on different threads at the same time. */
  private static void threads() throws InterruptedException {
    Thread[] threads = new Thread[4];
    int[] errors = new int[threads.length];
    for (int i = 0; i < threads.length; i++) {
      int me = i;
      threads[i] = new Thread(() -> {
        long[] mine = new long[40]; // enough live handles to make the registry grow
        for (int k = 0; k < mine.length; k++) {
          mine[k] = dbNcreateNativeDatabaseImpl(-1, -1);
          dbNsetIntFieldImpl(mine[k], 6, 1, me * 1000 + k);
        }
        for (int k = 0; k < mine.length; k++) {
          if (dbNgetIntFieldImpl(mine[k], 6, 1) != me * 1000 + k) errors[me]++;
          dbNdeleteNativeDatabaseImpl(mine[k]);
        }
      });
      threads[i].start();
    }
    for (int i = 0; i < threads.length; i++) {
      threads[i].join();
      equal("wrong values on thread " + i, 0, errors[i]);
    }
  }

  private static void statistics(long db) {
    String text = dbNgetDatabaseStatisticsImpl(db);
    String[] lines = text.split("\n", -1);
    int tableLines = 0;
    for (String line : lines) {
      if (line.contains(" records=")) {
        tableLines++;
      }
    }
    equal("table lines of a fresh database", 19, tableLines);
    String method = String.format("%20s records=%7d/%7d allocated=", "method", 0, 10486016) + "   0.3 M\n";
    isTrue("method line in " + text, text.contains(method));
    isTrue("limits in " + text, text.contains("\n\ntelemetryLimit=10\n\nprobeTableLengthLimit=20\n"));
    isTrue("string bodies in " + text, text.contains("\nString bodies:    0.0 M\nTFI: "));
    isTrue("total at the end of " + text, text.matches("(?s).*\nTotal size: +[0-9]+\\.[0-9] M\n"));

    int table = dbNcreateUserTableImpl(db, "Probe table\n1\nvalue\n0\n");
    dbNsetStringImpl(db, 3, "0123456789");
    dbNsetRecordModificationStampImpl(db, 2, 9, 1);
    String after = dbNgetDatabaseStatisticsImpl(db);
    isTrue("user table line in " + after, after.contains(String.format("%20s records=%7d/%7d allocated=", "Probe table", 0, 1280)));
    isTrue("stamped method row counted in " + after,
           after.contains(String.format("%20s records=%7d/%7d allocated=", "method", 1, 10486016)));
    equal("user table id", 32, table);
  }

  /** Every database native called with the given handle, each refused with the message. */
  static Refusal[] everyNative(long h, String m) {
    return new Refusal[] {
      refusal("getDatabaseStatistics", m, () -> dbNgetDatabaseStatisticsImpl(h)),
      refusal("getIntField", m, () -> dbNgetIntFieldImpl(h, 1, 1)),
      refusal("setIntField", m, () -> dbNsetIntFieldImpl(h, 1, 1, 1)),
      refusal("getLongField", m, () -> dbNgetLongFieldImpl(h, 5, 1)),
      refusal("setLongField", m, () -> dbNsetLongFieldImpl(h, 5, 1, 1)),
      refusal("createUserTable", m, () -> dbNcreateUserTableImpl(h, "t\n1\na\n0\n")),
      refusal("getUserTableIntColumn", m, () -> dbNgetUserTableIntColumnImpl(h, 32, 0, 0)),
      refusal("setUserTableIntColumn", m, () -> dbNsetUserTableIntColumnImpl(h, 32, 0, 0, 1)),
      refusal("getUserTableLongColumn", m, () -> dbNgetUserTableLongColumnImpl(h, 32, 0, 0)),
      refusal("setUserTableLongColumn", m, () -> dbNsetUserTableLongColumnImpl(h, 32, 0, 0, 1)),
      refusal("getUserTableStringColumn", m, () -> dbNgetUserTableStringColumnImpl(h, 32, 0, 0)),
      refusal("setUserTableStringColumn", m, () -> dbNsetUserTableStringColumnImpl(h, 32, 0, 0, 1)),
      refusal("getUserTableForeignKeyColumn", m, () -> dbNgetUserTableForeignKeyColumnImpl(h, 32, 0, 0)),
      refusal("setUserTableForeignKeyColumn", m, () -> dbNsetUserTableForeignKeyColumnImpl(h, 32, 0, 0, 1)),
      refusal("getString", m, () -> dbNgetStringImpl(h, 1)),
      refusal("setString", m, () -> dbNsetStringImpl(h, 1, "a")),
      refusal("getStrID", m, () -> dbNgetStrIDImpl(h, "a", true)),
      refusal("getStrID of null", m, () -> dbNgetStrIDImpl(h, null, true)),
      refusal("getTableCapacity", m, () -> dbNgetTableCapacityImpl(h, 0)),
      refusal("getTableMinIndex", m, () -> dbNgetTableMinIndexImpl(h, 0)),
      refusal("getRecordModificationStamp", m, () -> dbNgetRecordModificationStampImpl(h, 0, 1)),
      refusal("setRecordModificationStamp", m, () -> dbNsetRecordModificationStampImpl(h, 0, 1, 1)),
      refusal("clearTable", m, () -> dbNclearTableImpl(h, 0)),
      refusal("getNextIndexFromPool", m, () -> dbNgetNextIndexFromPoolImpl(h, 0)),
      refusal("getTFIThreadIndexForTFI", m, () -> dbNgetTFIThreadIndexForTFIImpl(h, 0)),
      refusal("setTFIThreadIndexForTFI", m, () -> dbNsetTFIThreadIndexForTFIImpl(h, 0, 1)),
      refusal("getTFIFrameID", m, () -> dbNgetTFIFrameIDImpl(h, 0)),
      refusal("setTFIFrameID", m, () -> dbNsetTFIFrameIDImpl(h, 0, 1)),
      refusal("getTFI", m, () -> dbNgetTFIImpl(h, 1, 1, true)),
      refusal("fillThreadFrameIndex", m, () -> dbNfillThreadFrameIndexImpl(h)),
      refusal("fillJ2EEIndex", m, () -> dbNfillJ2EEIndexImpl(h)),
      refusal("getTeleValue", m, () -> dbNgetTeleValueImpl(h, 0, 0)),
      refusal("setTeleValue", m, () -> dbNsetTeleValueImpl(h, 0, 0, 1)),
      refusal("getPropertyName", m, () -> dbNgetPropertyNameImpl(h, 0)),
      refusal("setPropertyName", m, () -> dbNsetPropertyNameImpl(h, 0, 1)),
      refusal("getPropertyValue", m, () -> dbNgetPropertyValueImpl(h, 0)),
      refusal("setPropertyValue", m, () -> dbNsetPropertyValueImpl(h, 0, 1)),
      refusal("fillFramesByMethod", m, () -> dbNfillFramesByMethodImpl(h, 1, new int[2], 0, 10)),
    };
  }
}
