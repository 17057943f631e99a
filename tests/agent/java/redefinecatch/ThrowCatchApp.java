/**
 * Four threads throw and catch through a few frames of this class for the
 * milliseconds given, while another agent redefines the class. Prints the
 * exceptions caught and E2E-DONE.
 */
public final class ThrowCatchApp {
  private ThrowCatchApp() {}

  static int deep(int depth, int value) {
    if (depth == 0) {
      throw new IllegalStateException("redefinable " + value);
    }
    return deep(depth - 1, value) + 1;
  }

  static long throwAndCatch(long end) {
    long caught = 0;
    for (int i = 0; System.nanoTime() < end; i++) {
      try {
        deep(i % 8, i);
      } catch (IllegalStateException e) {
        caught++;
      }
    }
    return caught;
  }

  public static void main(String[] args) throws Exception {
    final long end = System.nanoTime() + Long.parseLong(args[0]) * 1_000_000L;
    final long[] caught = new long[4];
    Thread[] threads = new Thread[caught.length];
    for (int t = 0; t < threads.length; t++) {
      final int index = t;
      threads[t] = new Thread(() -> caught[index] = throwAndCatch(end), "thrower-" + t);
      threads[t].start();
    }
    long total = 0;
    for (int t = 0; t < threads.length; t++) {
      threads[t].join();
      total += caught[t];
    }
    System.out.println("caught " + total);
    System.out.println("E2E-DONE");
  }
}
