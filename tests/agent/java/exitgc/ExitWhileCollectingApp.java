import com.corvane.runtime.Core;

/**
 * Records many small objects, starts a daemon thread that calls System.gc()
 * in a loop, drops the objects MS milliseconds later and returns from main:
 * the VM's exit meets the events of their freeing.
 * Usage: ExitWhileCollectingApp recording|stopped MS
 *
 * "stopped" stops allocation recording before the objects are dropped: the
 * objects keep their allocation tags all the same. A number of long[1]
 * arrays, recorded too, stay reachable to the end: the memory snapshot at
 * exit must still name where each was allocated.
 */
public class ExitWhileCollectingApp {
  static final int DROPPED = 200_000;
  static final int KEPT = 1_000;
  static long[][] kept;

  public static void main(String[] args) {
    kept = new long[KEPT][];
    for (int i = 0; i < KEPT; i++) {
      kept[i] = new long[] {i};
    }
    int[][] dropped = new int[DROPPED][];
    for (int i = 0; i < DROPPED; i++) {
      dropped[i] = new int[] {i};
    }
    if (args[0].equals("stopped")) {
      check(Core.stopAllocationRecording0(), "allocation recording stops");
    }
    long sum = 0;
    for (int[] a : dropped) {
      sum += a[0];
    }
    Thread collector = new Thread(ExitWhileCollectingApp::collect, "collector");
    collector.setDaemon(true);
    collector.start();
    try {
      Thread.sleep(Integer.parseInt(args[1]));
    } catch (InterruptedException e) {
      throw new IllegalStateException(e);
    }
    dropped = null;
    System.out.println("dropped=" + sum + " status=" + Core.getStatus());
  }

  static void collect() {
    while (true) {
      System.gc();
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("not done: " + what);
    }
  }
}
