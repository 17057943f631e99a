import com.corvane.runtime.Core;

import java.io.File;
import java.util.Arrays;
import java.util.HashMap;

/**
 * Allocates from the first line of main, inside the JDK's earliest classes
 * (HashMap's nodes, Integer's boxes, Arrays.copyOf's arrays), each kind a
 * known number of times at its own method, then writes a snapshot. Run with
 * allocation recording from start-up: everything main allocates must be
 * there, however soon after start-up it was made. Prints how long the work
 * took ("work-ms=").
 *
 * Usage: FirstLinesApp WORK_DIR COUNT
 */
public final class FirstLinesApp {
  static final Object[] KEEP = new Object[64];
  static final Integer VALUE = 7;  // from Integer's cache: put boxes nothing

  /** COUNT boxes at Integer.valueOf. */
  static Integer[] boxes(int count) {
    Integer[] keys = new Integer[count];
    for (int i = 0; i < count; i++) {
      keys[i] = Integer.valueOf(1000000 + i);
    }
    return keys;
  }

  /** One node per key at HashMap.newNode (and the map's one table). */
  static HashMap<Integer, Integer> nodes(Integer[] keys) {
    HashMap<Integer, Integer> map = new HashMap<>(4 * keys.length);
    for (Integer key : keys) {
      map.put(key, VALUE);
    }
    return map;
  }

  /** COUNT arrays from Arrays.copyOf. */
  static void copies(int count) {
    int[] source = new int[6];
    for (int i = 0; i < count; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length + 1 + (i & 7));
    }
  }

  public static void main(String[] args) throws Exception {
    final long start = System.nanoTime();
    final int count = Integer.parseInt(args[1]);
    Integer[] keys = boxes(count);
    KEEP[0] = nodes(keys);
    copies(count);
    final long workNs = System.nanoTime() - start;
    String capture = Core.captureSnapshot(new File(args[0], "first.snapshot").getPath(), 0, 0);
    Core.stopAllocationRecording0();
    System.out.println("work-ms=" + workNs / 1000000);
    System.out.println("capture=" + capture);
    System.out.println("E2E-DONE");
  }
}
