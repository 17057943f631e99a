import com.corvane.runtime.Core;

/**
 * Allocations whose true ranking by bytes is known: many small objects in
 * one method, medium arrays in a second, a few large arrays in a third.
 * Under a size limit of 64 KB the large arrays are all recorded and the
 * others one in N, so a reader that shows the objects recorded as they are
 * ranks the large arrays first.
 *
 *   smallObjects   2,000,000 objects of three longs (40 bytes on a 64-bit VM
 *                  with compressed class pointers): about 80 MB
 *   mediumArrays   200,000 byte[1000]: about 203 MB
 *   largeArrays    20 byte[1 MB]: about 21 MB
 *
 * Each method keeps only its last object, so the heap stays small.
 *
 * Usage: AllocationRankingApp [restart | clear]
 *   restart: after smallObjects, recording stops and starts again with
 *            "each 100th" and the same size limit, the rows kept
 *   clear:   the same, the rows of smallObjects cleared between
 */
public class AllocationRankingApp {
  static final int SMALL = 2_000_000;
  static final int MEDIUM = 200_000;
  static final int LARGE = 20;

  static final class Small {
    long a;
    long b;
    long c;
  }

  static volatile Object sink;

  public static void main(String[] args) {
    String mode = args.length > 0 ? args[0] : "";
    smallObjects();
    if (mode.equals("restart") || mode.equals("clear")) {
      check(Core.stopAllocationRecording0(), "recording stopped");
      if (mode.equals("clear")) {
        Core.clearAllocationData0();
      }
      check(Core.startAllocationRecording0(true, 100, true, 65536), "recording started again");
    }
    mediumArrays();
    largeArrays();
    System.out.println("allocated: " + SMALL + " small, " + MEDIUM + " medium, " + LARGE + " large");
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("not done: " + what);
    }
  }

  static void smallObjects() {
    for (int i = 0; i < SMALL; i++) {
      Small s = new Small();
      s.a = i;
      sink = s;
    }
  }

  static void mediumArrays() {
    for (int i = 0; i < MEDIUM; i++) {
      sink = new byte[1000];
    }
  }

  static void largeArrays() {
    for (int i = 0; i < LARGE; i++) {
      sink = new byte[1 << 20];
    }
  }
}
