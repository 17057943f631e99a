import com.corvane.runtime.Core;
import java.util.ArrayList;
import java.util.List;

/**
 * Ends the VM in the circumstances that once made the agent's exit hang or
 * change the exit status. Usage: ExitHazards CASE [DIR]
 *
 * gc-after-snapshot DIR: captures a memory snapshot into DIR, then returns
 *     from main while another thread calls System.gc() without pause and
 *     some of the numbered objects die.
 * deep-exit: System.exit(3) from a stack with almost no room left.
 * full-heap: holds the heap full and lets an OutOfMemoryError end main
 *     (status 1).
 */
public final class ExitHazards {
  private ExitHazards() {}

  static volatile Object keep;
  static int depth;

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "gc-after-snapshot":
        gcAfterSnapshot(args[1]);
        break;
      case "deep-exit":
        deepExit();
        break;
      case "full-heap":
        fullHeap();
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
  }

  static void gcAfterSnapshot(String dir) {
    List<Object> shortLived = new ArrayList<>();
    for (int i = 0; i < 200000; i++) {
      shortLived.add(new int[] {i});
    }
    keep = shortLived;
    String error = Core.captureSnapshot(new java.io.File(dir, "beside-gc.snapshot").getPath(), 0,
        com.corvane.Constants.SNAPSHOT_WITH_HEAP);
    System.out.println("capture=" + error);
    keep = null;  // the numbered objects die
    Thread gc = new Thread(() -> {
      while (true) {
        System.gc();
      }
    }, "GC");
    gc.setDaemon(true);
    gc.start();
    for (int i = 0; i < 20; i++) {
      keep = new byte[1 << 16];
    }
    System.out.println("main ends");
  }

  // Recurses until the stack overflows, then exits from the deepest frame
  // that still has room to call System.exit.
  static void deepExit() {
    try {
      depth++;
      deepExit();
    } catch (StackOverflowError e) {
      System.exit(3);
    }
  }

  static void fullHeap() {
    // Given back before main ends: room for the uncaught exception's report,
    // hardly more.
    byte[] reserve = new byte[RESERVE];
    List<Object> held = new ArrayList<>();
    keep = held;
    int size = 1 << 20;
    while (size > 0) {
      try {
        held.add(new long[size]);
      } catch (OutOfMemoryError e) {
        size /= 2;
      }
    }
    reserve[0] = 1;
    reserve = null;
    throw new OutOfMemoryError("held full");
  }

  static final int RESERVE = Integer.getInteger("reserve", 32 * 1024);
}
