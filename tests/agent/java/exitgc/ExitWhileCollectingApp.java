import com.corvane.runtime.Core;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Records many small objects, starts a daemon thread that calls System.gc()
 * in a loop (a millisecond apart), drops the objects MS milliseconds later and returns from main:
 * the VM's exit meets the collections that free them.
 * Usage: ExitWhileCollectingApp recording|stopped|swept MS
 *
 * A number of long[1] arrays, recorded too, stay reachable to the end: the
 * memory snapshot at exit must still name where each was allocated.
 * "stopped" stops allocation recording before the objects are dropped: the
 * objects keep their allocation tags all the same. "swept" waits after the
 * drop until the agent has given back the allocation rows of the dropped
 * objects (the live records of its "allocator" table, as
 * Core.getDatabaseStatistics counts them, back to at most SLACK above
 * their number before the drop, less the dropped; 30 s at most), then
 * records as many short[1] as long[1], which take rows given back, and
 * keeps them too: the snapshot must name each kept array's own site.
 */
public class ExitWhileCollectingApp {
  static final int DROPPED = 200_000;
  static final int KEPT = 1_000;
  static final int SLACK = 50_000;
  static final Pattern ALLOCATOR_ROWS = Pattern.compile("allocator records=\\s*(\\d+)/");
  static long[][] kept;
  static short[][] keptLater;

  public static void main(String[] args) throws InterruptedException {
    keep();
    int[][] dropped = fill();
    if (args[0].equals("stopped")) {
      check(Core.stopAllocationRecording0(), "allocation recording stops");
    }
    long sum = 0;
    for (int[] a : dropped) {
      sum += a[0];
    }
    // What main prints is made before the collector's loop starts: beside
    // it every recorded allocation waits for a collection or two (the
    // agent's JNI and JVMTI calls stop at each safepoint), and a string
    // concatenation's first use allocates thousands of objects.
    String last = "dropped=" + sum + " status=" + Core.getStatus();
    boolean swept = args[0].equals("swept");
    int filled = swept ? allocatorRows() : 0;
    Thread collector = new Thread(ExitWhileCollectingApp::collect, "collector");
    collector.setDaemon(true);
    collector.start();
    Thread.sleep(Integer.parseInt(args[1]));
    dropped = null;
    if (swept) {
      long start = System.nanoTime();
      int rows = filled;
      while (rows > filled - DROPPED + SLACK && System.nanoTime() - start < 30_000_000_000L) {
        Thread.sleep(100);
        rows = allocatorRows();
      }
      keepMore();
      System.out.println("rows: filled=" + filled + " swept=" + rows + " after "
          + (System.nanoTime() - start) / 1_000_000 + " ms; kept again");
    }
    System.out.println(last);
  }

  static void keep() {
    kept = new long[KEPT][];
    for (int i = 0; i < KEPT; i++) {
      kept[i] = new long[] {i};
    }
  }

  static int[][] fill() {
    int[][] dropped = new int[DROPPED][];
    for (int i = 0; i < DROPPED; i++) {
      dropped[i] = new int[] {i};
    }
    return dropped;
  }

  static void keepMore() {
    keptLater = new short[KEPT][];
    for (int i = 0; i < KEPT; i++) {
      keptLater[i] = new short[] {(short) i};
    }
  }

  static int allocatorRows() {
    Matcher m = ALLOCATOR_ROWS.matcher(Core.getDatabaseStatistics());
    check(m.find(), "the statistics count the allocator table's records");
    return Integer.parseInt(m.group(1));
  }

  // A millisecond between collections: a loop with none takes the heap's
  // lock again before a waiting allocation can, and on CPUs shared with
  // other work the exit, which allocates, waited minutes for its turn (runs
  // of 220 to over 240 s on two CPUs beside four busy loops and another
  // JVM's runs). Collections still run nearly all the time.
  static void collect() {
    while (true) {
      System.gc();
      try {
        Thread.sleep(1);
      } catch (InterruptedException e) {
        throw new IllegalStateException(e);
      }
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("not done: " + what);
    }
  }
}
