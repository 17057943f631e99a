package forms;

import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.ObjectInputStream;
import java.io.ObjectOutputStream;
import java.io.ObjectStreamClass;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * Writes objects of the fixture classes to a file, or reads them back, and
 * prints for each class its serialVersionUID and how many of its methods
 * carry the agent's native prefix, and for each object its state. A stream
 * written by one run (with or without the agent) must read back in another.
 *
 * Usage: SerialForms write|read FILE. Prints "E2E-DONE" at its end.
 */
public final class SerialForms {
  private SerialForms() {
  }

  static final Class<?>[] CLASSES = {
      Fixtures.Direct.class, Fixtures.ViaSuper.class, Fixtures.Ext.class, Fixtures.ProtectedMember.class,
      Fixtures.privateMember().getClass(), Fixtures.ConcreteMember.class, Fixtures.AbstractMember.class,
      Fixtures.Outer.class, Fixtures.Outer.Inner.class, Fixtures.Colour.class, Fixtures.Colour.GREEN.getClass(),
      Fixtures.Point.class, Fixtures.Declared.class, Fixtures.PrivateNatives.class,
  };

  static List<Object> objects() {
    Fixtures.Outer outer = new Fixtures.Outer();
    return new ArrayList<>(Arrays.asList(
        new Fixtures.Direct(), new Fixtures.ViaSuper(), new Fixtures.Ext(), new Fixtures.ProtectedMember(),
        Fixtures.privateMember(), new Fixtures.ConcreteMember(), outer, outer.inner(), Fixtures.Colour.RED,
        Fixtures.Colour.GREEN, new Fixtures.Point(3, 4), new Fixtures.Declared(), new Fixtures.PrivateNatives()));
  }

  /** The values of the fields a stream carries, the super classes' included. */
  static String state(Object o) throws IllegalAccessException {
    if (o instanceof Enum || o instanceof Record) {
      return o.toString();
    }
    StringBuilder text = new StringBuilder();
    for (Class<?> c = o.getClass(); c != Object.class; c = c.getSuperclass()) {
      for (Field f : c.getDeclaredFields()) {
        if ((f.getModifiers() & (Modifier.STATIC | Modifier.TRANSIENT)) != 0 || f.isSynthetic()) {
          continue;
        }
        f.setAccessible(true);
        Object value = f.get(o);
        text.append(f.getName()).append('=')
            .append(value instanceof int[] ? Arrays.toString((int[]) value) : String.valueOf(value)).append(' ');
      }
    }
    return text.toString().trim();
  }

  static int prefixed(Class<?> c) {
    int n = 0;
    for (Method m : c.getDeclaredMethods()) {
      n += m.getName().startsWith("$$CVP$$") ? 1 : 0;
    }
    return n;
  }

  public static void main(String[] args) throws Exception {
    for (Class<?> c : CLASSES) {
      System.out.println("suid " + c.getName() + " " + ObjectStreamClass.lookup(c).getSerialVersionUID());
      System.out.println("wrapped " + c.getName() + " " + prefixed(c));
    }
    List<?> objects;
    if (args[0].equals("write")) {
      objects = objects();
      try (ObjectOutputStream out = new ObjectOutputStream(new FileOutputStream(args[1]))) {
        out.writeObject(objects);
      }
    } else {
      try (ObjectInputStream in = new ObjectInputStream(new FileInputStream(args[1]))) {
        objects = (List<?>) in.readObject();
      }
    }
    for (Object o : objects) {
      System.out.println("object " + o.getClass().getName() + " " + state(o));
    }
    System.out.println("E2E-DONE");
  }
}
