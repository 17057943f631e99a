package forms;

import java.io.ObjectStreamClass;
import java.io.Serializable;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.stream.Collectors;

/**
 * Prints what Java code can see of native wrapping, one "row NAME VALUE"
 * line per fact, for the driver to compare with its table of what a run
 * without the agent, with it, and with "disablenatives" shows. The natives
 * are never bound: calling one fails to link.
 */
public final class WrappingEffects {
  private WrappingEffects() {
  }

  static class Plain {
    public native int unbound(int x);

    static native void unboundStatic();

    private native void hidden();
  }

  static boolean ourSerialInitialised;

  @SuppressWarnings("serial")
  static class Serial implements Serializable {
    static {
      ourSerialInitialised = true;
    }

    protected native long unbound();
  }

  static void row(String name, Object value) {
    System.out.println("row " + name + " " + value);
  }

  static String modifiers(Class<?> c, String name, Class<?>... parameters) {
    try {
      return Modifier.toString(c.getDeclaredMethod(name, parameters).getModifiers());
    } catch (NoSuchMethodException e) {
      return "absent";
    }
  }

  static void call(String name, Method m, Object receiver, Object... args) throws IllegalAccessException {
    try {
      m.setAccessible(true);
      m.invoke(receiver, args);
      row(name + ".linked", true);
    } catch (InvocationTargetException e) {
      Throwable t = e.getCause();
      row(name + ".error", t.getClass().getSimpleName() + ":" + t.getMessage().replace(' ', '_'));
      // The frames of the native's class, above the reflective call.
      row(name + ".frames", Arrays.stream(t.getStackTrace())
          .filter(f -> f.getClassName().equals(m.getDeclaringClass().getName()))
          .map(f -> f.getMethodName() + "@" + (f.isNativeMethod() ? "native" : "line" + f.getLineNumber()))
          .collect(Collectors.joining(",")));
    }
  }

  public static void main(String[] args) throws Exception {
    // A declared serialVersionUID is read through reflection, which
    // initialises the class; a default one only once it is asked for.
    ObjectStreamClass.lookup(Class.forName(Serial.class.getName(), false, WrappingEffects.class.getClassLoader()));
    row("serial.initialisedByLookup", ourSerialInitialised);

    row("plain.methods", Plain.class.getDeclaredMethods().length);
    row("plain.fields", Plain.class.getDeclaredFields().length);
    row("plain.unbound", modifiers(Plain.class, "unbound", int.class));
    row("plain.$$CVP$$unbound", modifiers(Plain.class, "$$CVP$$unbound", int.class));
    row("plain.unboundStatic", modifiers(Plain.class, "unboundStatic"));
    row("plain.$$CVP$$unboundStatic", modifiers(Plain.class, "$$CVP$$unboundStatic"));
    row("plain.hidden", modifiers(Plain.class, "hidden"));
    row("plain.$$CVP$$hidden", modifiers(Plain.class, "$$CVP$$hidden"));
    call("plain.unbound", Plain.class.getDeclaredMethod("unbound", int.class), new Plain(), 1);
    call("plain.unboundStatic", Plain.class.getDeclaredMethod("unboundStatic"), null);

    row("serial.methods", Serial.class.getDeclaredMethods().length);
    row("serial.unbound", modifiers(Serial.class, "unbound"));
    String fields = Arrays.stream(Serial.class.getDeclaredFields())
        .map(f -> Modifier.toString(f.getModifiers()).replace(' ', '_') + (f.isSynthetic() ? "_synthetic" : "") + ":"
             + f.getType() + ":" + f.getName())
        .collect(Collectors.joining(","));
    row("serial.fields", fields.isEmpty() ? "none" : fields);
    call("serial.unbound", Serial.class.getDeclaredMethod("unbound"), new Serial());
    System.out.println("E2E-DONE");
  }

}
