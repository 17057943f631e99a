package com.corvane.runtime;

import java.util.Map;
import java.util.TreeMap;

/** Test stand-in for the agent's Callback: counts what instrumented code reports. */
public final class Callback {
  public static final Map<Integer, int[]> CALLS = new TreeMap<>();  // id -> {entries, exits}
  public static final Map<String, Integer> ALLOCATIONS = new TreeMap<>();
  private static boolean busy;

  private Callback() {
  }

  private static int id(short low, short high) {
    return (low & 0xFFFF) | (high << 16);
  }

  public static synchronized void cvpMethodEntry(short low, short high) {
    if (busy) return;
    busy = true;
    CALLS.computeIfAbsent(id(low, high), k -> new int[2])[0]++;
    busy = false;
  }

  public static synchronized void cvpMethodExit(short low, short high) {
    if (busy) return;
    busy = true;
    CALLS.computeIfAbsent(id(low, high), k -> new int[2])[1]++;
    busy = false;
  }

  /** As the agent decides: counted unless the object's class overrides clone(). */
  public static synchronized int cvpInitCopy(Object object, int frame) {
    if (busy) return frame;
    busy = true;
    boolean overridden = false;
    for (Class<?> c = object.getClass(); c != null && c != Object.class && !overridden; c = c.getSuperclass()) {
      for (java.lang.reflect.Method m : c.getDeclaredMethods()) {
        overridden |= m.getName().equals("clone") && m.getParameterCount() == 0;
      }
    }
    if (!overridden) {
      ALLOCATIONS.merge(object.getClass().getName(), 1, Integer::sum);
    }
    busy = false;
    return frame;
  }

  /** As the agent decides: counted unless a class from the caller's superclass up declares clone(). */
  public static synchronized int cvpInitSuperCopy(Object object, int frame) {
    if (busy) return frame;
    busy = true;
    Class<?> caller = StackWalker.getInstance(StackWalker.Option.RETAIN_CLASS_REFERENCE).getCallerClass();
    boolean overridden = false;
    for (Class<?> c = caller.getSuperclass(); c != null && c != Object.class && !overridden; c = c.getSuperclass()) {
      for (java.lang.reflect.Method m : c.getDeclaredMethods()) {
        overridden |= m.getName().equals("clone") && m.getParameterCount() == 0;
      }
    }
    if (!overridden) {
      ALLOCATIONS.merge(object.getClass().getName(), 1, Integer::sum);
    }
    busy = false;
    return frame;
  }

  public static synchronized int cvpInit(Object object, int frame) {
    if (busy) return frame;
    busy = true;
    ALLOCATIONS.merge(object.getClass().getName(), 1, Integer::sum);
    busy = false;
    return frame;
  }
}
