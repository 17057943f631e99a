import com.corvane.runtime.Core;

/**
 * The cost of clone() calls while allocation recording runs: a class
 * without an override copied by invokevirtual (Object.clone answers, the
 * call site asks the agent whether the answer's class inherits it), an
 * override that copies with super.clone() (its caller asks, the override's
 * own site reports), and an array's clone() (reported as it comes). Prints
 * the best of 7 rounds of each, in ns per call.
 *
 * Usage: CloneCost [EACH]: with EACH, recording of each EACH-th allocation
 * starts first.
 */
public final class CloneCost {
  static final int CALLS = 2_000_000;
  static Object ourSink;

  static final class Plain implements Cloneable {
    int a;

    Plain copy(Plain other) throws CloneNotSupportedException {
      return (Plain) other.clone();
    }
  }

  static final class Override implements Cloneable {
    int a;

    @java.lang.Override
    public Override clone() {
      try {
        return (Override) super.clone();
      } catch (CloneNotSupportedException e) {
        throw new AssertionError(e);
      }
    }
  }

  static long plain(Plain p) throws CloneNotSupportedException {
    long start = System.nanoTime();
    for (int i = 0; i < CALLS; i++) {
      ourSink = p.copy(p);
    }
    return System.nanoTime() - start;
  }

  static long override(Override o) {
    long start = System.nanoTime();
    for (int i = 0; i < CALLS; i++) {
      ourSink = o.clone();
    }
    return System.nanoTime() - start;
  }

  static long array(int[] a) {
    long start = System.nanoTime();
    for (int i = 0; i < CALLS; i++) {
      ourSink = a.clone();
    }
    return System.nanoTime() - start;
  }

  public static void main(String[] args) throws Exception {
    if (args.length > 0 && !Core.startAllocationRecording0(true, Integer.parseInt(args[0]), false, 0)) {
      throw new IllegalStateException("allocation recording did not start");
    }
    Plain p = new Plain();
    Override o = new Override();
    int[] a = new int[4];
    long bestPlain = Long.MAX_VALUE;
    long bestOverride = Long.MAX_VALUE;
    long bestArray = Long.MAX_VALUE;
    for (int r = 0; r < 7; r++) {
      bestPlain = Math.min(bestPlain, plain(p));
      bestOverride = Math.min(bestOverride, override(o));
      bestArray = Math.min(bestArray, array(a));
    }
    System.out.printf("plain=%.1f override=%.1f array=%.1f%n", bestPlain / (double) CALLS,
                      bestOverride / (double) CALLS, bestArray / (double) CALLS);
  }
}
