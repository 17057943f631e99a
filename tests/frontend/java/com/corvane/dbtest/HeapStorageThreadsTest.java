package com.corvane.dbtest;

import static com.corvane.Natives.*;
import static com.corvane.dbtest.Check.*;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Object storages filled, analysed and read on several threads at once, each
 * thread with storages of its own. The front end's natives allow that; with
 * file-backed arrays all storages share one pool of mapped pages, which the
 * natives must serialise. Each storage is a binary tree (object i refers to
 * 2i and 2i + 1), so the dominator of i is i / 2 and its retained size is the
 * sum of its subtree's sizes.
 */
public final class HeapStorageThreadsTest {
  private static final int THREADS = 3;
  private static final int ROUNDS = 1;

  public static void main(String[] args) {
    Check.run("HeapStorageThreadsTest", HeapStorageThreadsTest::test);
  }

  private static int size(int object) {
    return 16 + object % 7;
  }

  /** The first difference from the expected answers, or null. */
  private static String oneStorage(String dir, int objects) {
    long s = osNcreate(objects, true, dir);
    if (s == 0) {
      return "no storage";
    }
    try {
      for (int o = 1; o <= objects; o++) {
        int children = Math.max(0, Math.min(objects, 2 * o + 1) - 2 * o + 1);
        if (!osNcreateObjectImpl(s, o, 0, o % 3, size(o), children)) {
          return "create " + o;
        }
        for (int c = 0; c < children; c++) {
          osNsetRefImpl(s, o, 2 * o + c, 1 + c);
        }
      }
      int[] include = new int[objects / 32 + 1];
      Arrays.fill(include, -1);
      if (!osNcomputeBRTImpl(s, include, new int[objects + 1])
          || !osNcomputeDominatorsAndRetainedSizesImpl(s, new int[] {1}, include)) {
        return "analysis failed";
      }
      long[] retained = new long[2 * objects + 2];
      for (int o = objects; o >= 1; o--) {
        retained[o] = size(o) + retained[2 * o] + retained[2 * o + 1];
      }
      for (int o = 1; o <= objects; o++) {
        if (osNgetDominatorImpl(s, o) != o / 2) {
          return "dominator of " + o + ": " + osNgetDominatorImpl(s, o);
        }
        if (osNgetRetainedSizeImpl(s, o) != retained[o]) {
          return "retained size of " + o + ": " + osNgetRetainedSizeImpl(s, o) + " instead of " + retained[o];
        }
        if (osNgetSizeImpl(s, o) != size(o) || osNgetGenerationImpl(s, o) != o % 3) {
          return "columns of " + o;
        }
      }
      return null;
    } finally {
      osNdelete(s);
    }
  }

  private static void test() throws Exception {
    File dir = new File(System.getProperty("cvp.workdir"));
    dir.mkdirs();
    List<Thread> threads = new ArrayList<>();
    String[] outcome = new String[THREADS];
    for (int t = 0; t < THREADS; t++) {
      final int id = t;
      Thread thread = new Thread(() -> {
        try {
          for (int round = 0; round < ROUNDS && outcome[id] == null; round++) {
            String failure = oneStorage(dir.getPath(), 200 + 60 * id + 13 * round);
            if (failure != null) {
              outcome[id] = "round " + round + ": " + failure;
            }
          }
        } catch (Throwable e) {
          outcome[id] = e.toString();
        }
      });
      threads.add(thread);
      thread.start();
    }
    for (Thread thread : threads) {
      thread.join();
    }
    for (int t = 0; t < THREADS; t++) {
      equal("thread " + t, null, outcome[t]);
    }
  }
}
