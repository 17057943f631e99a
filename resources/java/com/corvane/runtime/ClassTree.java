package com.corvane.runtime;

import java.util.HashMap;
import java.util.HashSet;
import java.util.Map;
import java.util.Set;

/**
 * Supertype names of loaded classes, used by the probe registry to decide
 * whether a loaded class matches a probe's class pattern through one of its
 * superclasses or interfaces.
 */
public final class ClassTree {
  private final Map<Class<?>, Set<String>> myNames = new HashMap<Class<?>, Set<String>>();

  public ClassTree() {
  }

  /** Records the class with its own name and the names of all its supertypes. */
  public void addClass(Class<?> clazz) {
    if (clazz == null || myNames.containsKey(clazz)) {
      return;
    }
    // An explicit work list instead of recursion: interface hierarchies can be deep.
    java.util.ArrayDeque<Class<?>> pending = new java.util.ArrayDeque<Class<?>>();
    pending.push(clazz);
    while (!pending.isEmpty()) {
      Class<?> c = pending.peek();
      boolean ready = true;
      Class<?> superclass = c.getSuperclass();
      if (superclass != null && !myNames.containsKey(superclass)) {
        pending.push(superclass);
        ready = false;
      }
      for (Class<?> i : c.getInterfaces()) {
        if (!myNames.containsKey(i)) {
          pending.push(i);
          ready = false;
        }
      }
      if (!ready) {
        continue;
      }
      pending.pop();
      if (myNames.containsKey(c)) {
        continue;
      }
      Set<String> names = new HashSet<String>();
      names.add(c.getName());
      if (superclass != null) {
        names.addAll(myNames.get(superclass));
      }
      for (Class<?> i : c.getInterfaces()) {
        names.addAll(myNames.get(i));
      }
      myNames.put(c, names);
    }
  }

  /** True when the dotted name is the class's own name or one of its supertypes. */
  public boolean isInstanceOf(Class<?> clazz, String name) {
    Set<String> names = myNames.get(clazz);
    if (names == null) {
      throw new IllegalArgumentException("class " + (clazz == null ? null : clazz.getName()) + " not found in the map, checking against " + name);
    }
    return names.contains(name);
  }
}
