package probee2e.record;

import java.lang.reflect.Array;
import java.util.ArrayList;
import java.util.List;

/**
 * What the probes observed, in call order, per thread. Probes add one line
 * per callback, prefixed with the top-level probe class's simple name, so the
 * suite can leave out the lines of probes that are not registered at the
 * moment.
 *
 * Nothing here may call into classes the probes match: a probe reaching
 * probed code from its callback would observe itself.
 */
public final class Seen {
  private static final ThreadLocal<List<String>> ourEvents = ThreadLocal.withInitial(ArrayList::new);

  private Seen() {
  }

  public static void add(String probe, String text) {
    ourEvents.get().add(probe + ": " + text);
  }

  /** The lines this thread's calls recorded since its last take, oldest first. */
  public static List<String> take() {
    List<String> events = new ArrayList<>(ourEvents.get());
    ourEvents.get().clear();
    return events;
  }

  /**
   * A value with its runtime type, so that boxing shows: Integer:3, Long:3,
   * int[][1, 2], String[][String:a]. Objects of the test program show their
   * class name only: their own methods may be probed.
   */
  public static String show(Object value) {
    if (value == null) {
      return "null";
    }
    Class<?> type = value.getClass();
    if (type.isArray()) {
      StringBuilder text = new StringBuilder(type.getSimpleName()).append('[');
      boolean primitive = type.getComponentType().isPrimitive();
      for (int i = 0; i < Array.getLength(value); i++) {
        if (i > 0) {
          text.append(", ");
        }
        Object element = Array.get(value, i);
        text.append(primitive ? String.valueOf(element) : show(element));
      }
      return text.append(']').toString();
    }
    if (type.getName().startsWith("java.")) {
      return type.getSimpleName() + ":" + value;
    }
    return type.getSimpleName();
  }

  /** A thrown exception as its simple class name and message. */
  public static String show(Throwable thrown) {
    return thrown == null ? "null" : thrown.getClass().getSimpleName() + ":" + thrown.getMessage();
  }
}
