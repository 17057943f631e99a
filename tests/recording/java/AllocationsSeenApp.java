import com.corvane.runtime.Core;

import java.io.File;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;

/**
 * Allocations that only compiled code or the JDK's earliest classes make,
 * each kind a known number of times at its own method: copies from clone()
 * (arrays, objects, an ArrayList and its array), Arrays.copyOf of ints (new
 * and same length) and of references (a compiler intrinsic), HashMap's
 * nodes and Integer.valueOf's boxes.
 *
 * Started without recording: every kind runs WARM rounds first, then
 * recording starts (each EACH-th allocation recorded), the kinds run WARM
 * rounds again, the data is cleared, and one measured round of each runs
 * before the snapshot.
 *
 * Usage: AllocationsSeenApp WORK_DIR COUNT EACH WARM
 */
public final class AllocationsSeenApp {
  static final int BATCH = 100;
  static final Object[] KEEP = new Object[64];
  static final Integer VALUE = 7;  // from Integer's cache: put boxes nothing

  static final class Box implements Cloneable {
    int a;
    long b;

    Box copy() {
      try {
        return (Box) super.clone();
      } catch (CloneNotSupportedException e) {
        throw new AssertionError(e);
      }
    }
  }

  static void cloneInts(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = source.clone();
    }
  }

  static void cloneObjects(Box box) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = box.copy();
    }
  }

  static void cloneLists(ArrayList<String> list) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = list.clone();
    }
  }

  static void copyInts(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length + 1 + (i & 7));
    }
  }

  static void copyIntsSameLength(int[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length);
    }
  }

  static void copyReferences(String[] source) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Arrays.copyOf(source, source.length + 1 + (i & 7));
    }
  }

  static void putNodes(HashMap<Integer, Integer> map, Integer[] keys, int from) {
    for (int i = 0; i < BATCH; i++) {
      map.put(keys[from + i], VALUE);
    }
  }

  static void box(int from) {
    for (int i = 0; i < BATCH; i++) {
      KEEP[i & 63] = Integer.valueOf(100000 + from + i);
    }
  }

  /** Each kind count times; the map is new, its table sized once. */
  static void round(int count, Integer[] keys) {
    int[] ints = new int[10];
    Box box = new Box();
    ArrayList<String> list = new ArrayList<>(List.of("a", "b", "c"));
    String[] strings = new String[5];
    for (int done = 0; done < count; done += BATCH) {
      cloneInts(ints);
      cloneObjects(box);
      cloneLists(list);
      copyInts(ints);
      copyIntsSameLength(ints);
      copyReferences(strings);
      box(done);
    }
    HashMap<Integer, Integer> map = new HashMap<>(4 * count);
    for (int done = 0; done < count; done += BATCH) {
      putNodes(map, keys, done);
    }
  }

  public static void main(String[] args) throws Exception {
    File work = new File(args[0]);
    int count = Integer.parseInt(args[1]);
    int each = Integer.parseInt(args[2]);
    int warm = Integer.parseInt(args[3]);
    Integer[] keys = new Integer[count];
    for (int i = 0; i < count; i++) {
      keys[i] = 1000000 + i;
    }
    for (int r = 0; r < warm; r++) {
      round(count, keys);
    }
    if (!Core.startAllocationRecording0(true, each, false, 0)) {
      throw new IllegalStateException("allocation recording did not start");
    }
    for (int r = 0; r < warm; r++) {
      round(count, keys);
    }
    Core.clearAllocationData0();
    round(count, keys);
    String capture = Core.captureSnapshot(new File(work, "seen.snapshot").getPath(), 0, 0);
    Core.stopAllocationRecording0();
    System.out.println("capture=" + capture);
    System.out.println("E2E-DONE");
  }
}
