package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

import java.io.File;

/**
 * What only file-backed storages meet, run on the file-backed test build
 * under a limit on file sizes (4 MiB) that stands in for a full disk: a
 * directory where no backing file can be made, and backing files that cannot
 * grow, at creation and at a later write. Each must come back as a
 * RuntimeException, and the storage must stay usable.
 */
public final class FileBackedStorageTest {
  public static void main(String[] args) {
    Check.run("FileBackedStorageTest", FileBackedStorageTest::test);
  }

  /** The call must throw a RuntimeException whose message starts with prefix. */
  private static void refusesWith(String what, String prefix, Check.Call call) {
    try {
      call.run();
      fail(what + ": no exception, expected one starting \"" + prefix + "\"");
    } catch (Throwable t) {
      isTrue(what + ": got " + t,
             t.getClass() == RuntimeException.class && t.getMessage() != null && t.getMessage().startsWith(prefix));
    }
  }

  private static void test() {
    File dir = new File(System.getProperty("cvp.workdir"));
    dir.mkdirs();
    String missing = new File(dir, "missing/deeper").getPath();
    refusesWith("no directory for the files", "os::temp-file: cannot create ", () -> osNcreate(8, true, missing));

    // Four million shallow sizes take 16 MB of file.
    refuses("too large for the disk", "os::low-disk-space", () -> osNcreate(4000000, true, dir.getPath()));

    long s = osNcreate(1000, false, dir.getPath());
    isTrue("a storage that fits", s != 0);
    isTrue("array of three million slots", osNcreateObjectArrayImpl(s, 1, 0, 0, 16, 3000000));
    // The slots are reserved, not written: the file grows at the write.
    refuses("a write past the disk's end", "os::low-disk-space", () -> osNsetRefImpl(s, 1, 2, 2999999));
    equal("slot read back", 0, osNgetRefImpl(s, 1, 2999999));
    osNsetRefImpl(s, 1, 2, 1);
    equal("slot within the file", 2, osNgetRefImpl(s, 1, 1));
    equal("size", 16, osNgetSizeImpl(s, 1));
    equal("array length", 3000000, osNgetArrayLengthImpl(s, 1));
    osNdelete(s);
  }
}
