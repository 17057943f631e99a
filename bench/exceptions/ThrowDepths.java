import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;

/**
 * Exceptions thrown at a known stack depth and caught near the throw: what
 * one exception costs as the stack under it grows.
 *
 * For each depth D given, the main thread calls itself down until the stack
 * holds D frames at the throw, then throws and catches N exceptions there:
 * "up1", each caught by the caller of the throwing method; "upK", each
 * caught K frames above the throw (K-1 frames unwound between). A warm-up of
 * a quarter as many, untimed, comes first, so that the code is compiled.
 * Printed per depth and shape: the main thread's CPU time per exception,
 * the handlers of any agent included (they run on the throwing thread),
 * the lowest of five timings of a fifth of the exceptions each (the one
 * least disturbed by other work on the same CPUs).
 * The methods that make the frames below the throw are compiled before the
 * first depth (by calls that throw nothing).
 *
 * Last, "together": all the depths at once, a thread each, throwing and
 * catching one frame up, warm, as many exceptions each as a fifth of those
 * at the deepest depth; printed is the threads' summed CPU time per
 * exception, the lowest of five rounds. Threads with stacks of their own
 * throwing at the same time are what an agent that keeps state per stack
 * meets in a server.
 *
 * Usage: ThrowDepths COUNT K DEPTH...
 *   COUNT  exceptions at depth 10; deeper ones get fewer, COUNT * 40 / (D + 30),
 *          and the upK shape a fifth of that
 *   K      frames between the throw and the catch of the upK shape (2 or more)
 */
public class ThrowDepths {
  static int caught;

  static final class Rejected extends RuntimeException {
    Rejected() {
      super("rejected");
    }
  }

  static void thrower(int i) {
    if (i >= 0) {
      throw new Rejected();
    }
  }

  static void catchOneUp(int i) {
    try {
      thrower(i);
    } catch (Rejected e) {
      caught++;
    }
  }

  static void pass(int frames, int i) {
    if (frames > 1) {
      pass(frames - 1, i);
    } else {
      thrower(i);
    }
  }

  static void catchKUp(int k, int i) {
    try {
      pass(k - 1, i);
    } catch (Rejected e) {
      caught++;
    }
  }

  static void throwAll(int k, int count) {
    for (int i = 0; i < count; i++) {
      if (k == 1) {
        catchOneUp(i);
      } else {
        catchKUp(k, i);
      }
    }
  }

  // The stack at the throw: main, microsPerException, descend (frames + 1
  // times), throwAll, then the K + 1 frames of the shape (the catching
  // method, the K - 1 between, the thrower).
  static void descend(int frames, int k, int count) {
    if (frames > 0) {
      descend(frames - 1, k, count);
    } else {
      throwAll(k, count);
    }
  }

  static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();

  static final int TIMINGS = 5;

  static double microsPerException(int depth, int k, int count) {
    int descents = depth - 5 - k;
    if (descents < 0) {
      throw new IllegalArgumentException("depth " + depth + " holds no " + k + " frames up");
    }
    descend(descents, k, Math.max(1, count / 4));
    int each = Math.max(1, count / TIMINGS);
    double fastest = Double.MAX_VALUE;
    for (int t = 0; t < TIMINGS; t++) {
      caught = 0;
      long cpu0 = THREADS.getCurrentThreadCpuTime();
      descend(descents, k, each);
      long cpu = THREADS.getCurrentThreadCpuTime() - cpu0;
      if (caught != each) {
        throw new AssertionError("caught " + caught + " of " + each);
      }
      fastest = Math.min(fastest, cpu / 1000.0 / each);
    }
    return fastest;
  }

  // All the depths at once, a thread each, every exception caught one frame
  // up: the summed CPU time of the threads per exception, the lowest of
  // TIMINGS rounds.
  static double microsPerExceptionTogether(int[] depths, int count) throws InterruptedException {
    double fastest = Double.MAX_VALUE;
    for (int t = 0; t <= TIMINGS; t++) {
      final boolean warm = t == 0;
      long[] cpu = new long[depths.length];
      Thread[] threads = new Thread[depths.length];
      for (int k = 0; k < depths.length; k++) {
        final int slot = k;
        final int descents = depths[k] - 6;
        threads[k] = new Thread(() -> {
          long cpu0 = THREADS.getCurrentThreadCpuTime();
          descend(descents, 1, warm ? Math.max(1, count / 4) : count);
          cpu[slot] = THREADS.getCurrentThreadCpuTime() - cpu0;
        }, "depth-" + depths[k]);
        threads[k].start();
      }
      long total = 0;
      for (int k = 0; k < depths.length; k++) {
        threads[k].join();
        total += cpu[k];
      }
      if (!warm) {
        fastest = Math.min(fastest, total / 1000.0 / count / depths.length);
      }
    }
    return fastest;
  }

  public static void main(String[] args) throws InterruptedException {
    int count = Integer.parseInt(args[0]);
    int k = Integer.parseInt(args[1]);
    // The frames below a throw are made once per depth, at its start: the
    // methods that make them are compiled first, as in a program that has
    // run a while, so that the stack is not one of interpreted frames.
    for (int i = 0; i < 50_000; i++) {
      descend(10, k, 0);
    }
    int[] depths = new int[args.length - 2];
    for (int a = 2; a < args.length; a++) {
      int depth = Integer.parseInt(args[a]);
      depths[a - 2] = depth;
      int atDepth = (int) ((long) count * 40 / (depth + 30));
      System.out.printf("depth=%d shape=up1 us=%.3f%n", depth, microsPerException(depth, 1, atDepth));
      System.out.printf("depth=%d shape=up%d us=%.3f%n", depth, k, microsPerException(depth, k, Math.max(1, atDepth / 5)));
    }
    int together = (int) ((long) count * 40 / (depths[depths.length - 1] + 30) / TIMINGS);
    System.out.printf("depth=together shape=up1 us=%.3f%n", microsPerExceptionTogether(depths, together));
  }
}
