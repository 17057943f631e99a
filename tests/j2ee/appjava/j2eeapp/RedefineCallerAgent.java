package j2eeapp;

import java.io.IOException;
import java.io.InputStream;
import java.lang.instrument.ClassDefinition;
import java.lang.instrument.Instrumentation;

/**
 * A Java agent of someone else's: redefines the class named by its argument
 * with the bytes of its class file, about a hundred times a second, from a
 * daemon thread, for as long as the program runs. The methods of the class
 * on the stacks of the program's threads become old versions meanwhile.
 * Loaded with -javaagent from a jar whose manifest names it (Premain-Class,
 * Can-Redefine-Classes).
 */
public final class RedefineCallerAgent {
  private RedefineCallerAgent() {}

  public static void premain(String className, Instrumentation instrumentation) {
    Thread thread = new Thread(() -> redefineForever(className, instrumentation), "redefine-" + className);
    thread.setDaemon(true);
    thread.start();
  }

  private static void redefineForever(String className, Instrumentation instrumentation) {
    try {
      byte[] bytes;
      try (InputStream in = ClassLoader.getSystemResourceAsStream(className.replace('.', '/') + ".class")) {
        bytes = in.readAllBytes();
      }
      Class<?> target = Class.forName(className, false, ClassLoader.getSystemClassLoader());
      for (long redefinitions = 1; true; redefinitions++) {
        instrumentation.redefineClasses(new ClassDefinition(target, bytes));
        if (redefinitions == 1) {
          System.out.println("REDEFINED");  // the test checks that it happened at all
        }
        Thread.sleep(10);
      }
    } catch (IOException | InterruptedException | RuntimeException | ClassNotFoundException
        | java.lang.instrument.UnmodifiableClassException e) {
      e.printStackTrace();
    }
  }
}
