package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

import java.io.File;

/**
 * A database filled through the natives and written as a snapshot file; the
 * file is then read back by the snapshot reader (check_snapshot.py), which
 * sees exactly the rows that were stamped.
 */
public final class SnapshotTest {
  public static void main(String[] args) {
    Check.run("SnapshotTest", SnapshotTest::test);
  }

  private static void test() {
    File dir = new File(System.getProperty("cvp.workdir"));
    dir.mkdirs();
    long db = dbNcreateNativeDatabaseImpl(-1, -1);
    dbNsetStringImpl(db, 1, "Main");
    dbNsetStringImpl(db, 2, "run");
    dbNsetStringImpl(db, 3, "()V");
    dbNsetStringImpl(db, 4, "Sitzung \u00e4 \u4e2d");
    int[] method = {6, 2, 7, 3, 8, 1}; // field id, string id
    for (int i = 0; i < method.length; i += 2) {
      dbNsetIntFieldImpl(db, method[i], 5, method[i + 1]);
    }
    dbNsetRecordModificationStampImpl(db, 2, 5, 1);
    dbNsetIntFieldImpl(db, 30, 1, 5);
    dbNsetIntFieldImpl(db, 29, 1, 0);
    dbNsetRecordModificationStampImpl(db, 8, 1, 1);
    dbNsetIntFieldImpl(db, 30, 2, 5); // not stamped: not written

    int t = dbNcreateUserTableImpl(db, "Probe\n3\ntext\n2\nsize\n1\nthread\n0\n");
    dbNsetUserTableStringColumnImpl(db, t, 0, 0, 4);
    dbNsetUserTableLongColumnImpl(db, t, 0, 1, (1L << 40) + 3);
    dbNsetUserTableIntColumnImpl(db, t, 0, 2, -7);
    dbNsetRecordModificationStampImpl(db, t, 0, 1);

    dbNsetRecordModificationStampImpl(db, 15, 0, 1);
    for (int c = 0; c <= 16; c++) {
      dbNsetTeleValueImpl(db, 0, c, c * 10);
    }
    dbNsetPropertyNameImpl(db, 3, 1);
    dbNsetPropertyValueImpl(db, 3, 9);
    dbNsetRecordModificationStampImpl(db, 14, 3, 1);

    equal("missing directory", "Cannot open file to write snapshot: No such file or directory",
          dbNwriteSnapshotImpl(db, 0, new File(dir, "missing/x.snap").getPath(), 0, 1, "x"));
    String path = new File(dir, "front-end.snap").getPath();
    equal("written", null, dbNwriteSnapshotImpl(db, 0, path, 0, 1234567890L, "Sitzung \u00e4"));
    isTrue("file has content", new File(path).length() > 100);
    // Where java.io.File looks for the name, in whatever locale runs the test:
    // a character outside the Basic Multilingual Plane is no pair of
    // surrogates on disk.
    File outside = new File(dir, "front-end-\uD83D\uDE00.snap");
    equal("written outside the BMP", null, dbNwriteSnapshotImpl(db, 0, outside.getPath(), 0, 1, "x"));
    isTrue("java.io.File finds it", outside.length() > 100);
    dbNdeleteNativeDatabaseImpl(db);
  }
}
