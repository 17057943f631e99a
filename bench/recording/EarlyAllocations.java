import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.HashMap;

/**
 * A program whose work is done in its first milliseconds: from the first
 * line of main, COUNT boxes (Integer.valueOf), COUNT HashMap nodes and
 * COUNT Arrays.copyOf arrays, each kind at its own method, all made inside
 * the JDK's earliest classes. Then, under the agent, a snapshot
 * (allocation recording stopped first, so that the exit writes none).
 * Prints "main-start-ns=" (System.nanoTime at main's first line), "work-ns="
 * and "capture=" (null when the snapshot was written; "none" without the
 * agent).
 *
 * Usage: EarlyAllocations SNAPSHOT COUNT
 */
public final class EarlyAllocations {
  static final Object[] KEEP = new Object[64];
  static final Integer VALUE = 7;  // from Integer's cache: put boxes nothing

  static Integer[] boxes(int count) {
    Integer[] keys = new Integer[count];
    for (int i = 0; i < count; i++) {
      keys[i] = Integer.valueOf(1000000 + i);
    }
    return keys;
  }

  static HashMap<Integer, Integer> nodes(Integer[] keys) {
    HashMap<Integer, Integer> map = new HashMap<>(4 * keys.length);
    for (Integer key : keys) {
      map.put(key, VALUE);
    }
    return map;
  }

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
    final long work = System.nanoTime() - start;
    Object capture = "none";
    Class<?> core = null;
    try {
      core = Class.forName("com.corvane.runtime.Core", false, null);
    } catch (ClassNotFoundException e) {
      // no agent
    }
    if (core != null) {
      core.getMethod("stopAllocationRecording0").invoke(null);
      Method snapshot = core.getMethod("captureSnapshot", String.class, int.class, long.class);
      capture = snapshot.invoke(null, args[0], 0, 0L);
    }
    System.out.println("main-start-ns=" + start);
    System.out.println("work-ns=" + work);
    System.out.println("capture=" + capture);
  }
}
