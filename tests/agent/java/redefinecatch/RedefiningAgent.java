import java.io.InputStream;
import java.lang.instrument.ClassDefinition;
import java.lang.instrument.Instrumentation;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * Another Java agent: redefines the class named by its argument about a
 * hundred times a second, alternating between its class file and a copy
 * whose text "redefinable" is in capitals, from a daemon thread, for as
 * long as the program runs. Loaded with -javaagent from a jar
 * whose manifest names it (Premain-Class, Can-Redefine-Classes).
 */
public final class RedefiningAgent {
  private RedefiningAgent() {}

  public static void premain(String className, Instrumentation instrumentation) {
    Thread thread = new Thread(() -> {
      try {
        byte[] bytes;
        try (InputStream in = ClassLoader.getSystemResourceAsStream(className.replace('.', '/') + ".class")) {
          bytes = in.readAllBytes();
        }
        // A second version whose "redefinable" text is in capitals: the
        // methods that use it differ between the two, so each redefinition
        // makes the running versions obsolete.
        byte[] other = bytes.clone();
        byte[] marker = "redefinable".getBytes(StandardCharsets.US_ASCII);
        for (int i = 0; i + marker.length <= other.length; i++) {
          if (Arrays.equals(other, i, i + marker.length, marker, 0, marker.length)) {
            for (int k = 0; k < marker.length; k++) {
              other[i + k] = (byte) Character.toUpperCase(other[i + k]);
            }
          }
        }
        Class<?> target = Class.forName(className, false, ClassLoader.getSystemClassLoader());
        for (long redefinitions = 1; true; redefinitions++) {
          instrumentation.redefineClasses(new ClassDefinition(target, redefinitions % 2 == 0 ? bytes : other));
          if (redefinitions == 1) {
            System.out.println("REDEFINED");
          }
          Thread.sleep(10);
        }
      } catch (Exception e) {
        e.printStackTrace();
      }
    }, "redefining-agent");
    thread.setDaemon(true);
    thread.start();
  }
}
