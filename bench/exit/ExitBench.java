import com.corvane.runtime.Core;
import java.util.concurrent.CountDownLatch;

/**
 * An exit while collections free recorded objects (run with alloceach=1):
 * keeps 1,000 long[1], records 200,000 int[1], starts a daemon thread that
 * calls System.gc() in a loop (unless COLLECTOR is "nogc"), drops the
 * int[1] 100 ms later, prints "exiting" and exits the way named:
 *   recording  main returns, recording on (the exit writes a memory snapshot)
 *   stopped    recording stopped before the drop, then main returns
 *   halt       main returns; a shutdown hook calls Runtime.halt(0)
 *   exit8      eight threads call System.exit(0) at once
 * Usage: ExitBench WAY gc|nogc
 */
public class ExitBench {
  static final int DROPPED = 200_000;
  static final int KEPT = 1_000;
  static long[][] kept;

  public static void main(String[] args) throws Exception {
    String way = args[0];
    kept = new long[KEPT][];
    for (int i = 0; i < KEPT; i++) {
      kept[i] = new long[] {i};
    }
    int[][] dropped = new int[DROPPED][];
    for (int i = 0; i < DROPPED; i++) {
      dropped[i] = new int[] {i};
    }
    if (way.equals("stopped")) {
      Core.stopAllocationRecording0();  // false under disableall: nothing records
    }
    // What the exit needs is made before the collector starts, and little
    // is allocated after: beside its loop of full collections every
    // recorded allocation waits for a collection or two (the agent's JNI and
    // JVMTI calls stop at each safepoint), and a lambda's first use (its
    // classes spun) or a string concatenation's took the main thread a
    // minute on a loaded machine.
    CountDownLatch go = new CountDownLatch(1);
    if (way.equals("halt")) {
      Runtime.getRuntime().addShutdownHook(new Thread(ExitBench::halt, "halting hook"));
    } else if (way.equals("exit8")) {
      for (int t = 0; t < 8; t++) {
        new Thread(() -> exitAfter(go), "exiter-" + t).start();
      }
    }
    Thread collector = new Thread(ExitBench::collect, "collector");
    collector.setDaemon(true);
    long sum = 0;
    for (int[] a : dropped) {
      sum += a[0];
    }
    System.out.println("sum " + sum);
    if (args[1].equals("gc")) {
      collector.start();
    }
    Thread.sleep(100);
    dropped = null;
    System.out.println("exiting");
    System.out.flush();
    if (way.equals("exit8")) {
      go.countDown();
      Thread.sleep(60_000);
    }
  }

  static void halt() {
    Runtime.getRuntime().halt(0);
  }

  static void exitAfter(CountDownLatch go) {
    try {
      go.await();
    } catch (InterruptedException e) {
      return;
    }
    System.exit(0);
  }

  static void collect() {
    while (true) {
      System.gc();
    }
  }
}
