import com.corvane.probes.MethodPattern;
import com.corvane.runtime.Core;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * Time of a run-time probe registration that retransforms every loaded class
 * a probe's class pattern matches, after a mid-size application's classes
 * are loaded (every class of the jars given). Three probes, each registered
 * by name and unregistered again, rounds alternating, medians printed:
 * one whose class pattern matches every class and whose method pattern
 * matches nothing (the cost of sending all loaded classes through the hook),
 * one that rewrites every method of the application's packages, and the same
 * restricted by a This type (the callback runs only for receivers of one
 * class and its subclasses).
 *
 * <p>Classes of a jar's optional parts (they refer to libraries that are not
 * there) load but cannot be retransformed; the VM then refuses the whole
 * batch and the agent falls back to one class per call. The skip list (class
 * name prefixes, "-" for none) leaves them unloaded, to show both paths.
 *
 * Usage: java -agentpath:libcvpagent.so -cp <archive>:<dir>:<jars> RegistrationBench <probe dir> <rounds>
 *        <skip prefixes> <jar>...
 */
public final class RegistrationBench {
  private RegistrationBench() {
  }

  @MethodPattern("*:noSuchMethodAnywhere()")
  public static final class EveryClassNoMethod {
    private EveryClassNoMethod() {
    }

    public static void onEnter() {
    }
  }

  @MethodPattern("org.h2.*:*(*)")
  public static final class EveryApplicationMethod {
    private EveryApplicationMethod() {
    }

    public static void onEnter() {
    }

    public static void onReturn() {
    }
  }

  @MethodPattern("org.h2.*:*(*)")
  public static final class ApplicationMethodsOfOneType {
    private ApplicationMethodsOfOneType() {
    }

    public static void onEnter(@com.corvane.probes.This org.h2.value.Value value) {
    }
  }

  public static void main(String[] args) throws Exception {
    String probeDir = args[0];
    int rounds = Integer.parseInt(args[1]);
    String[] skipped = args[2].equals("-") ? new String[0] : args[2].split(",");
    int loaded = 0;
    int failed = 0;
    ClassLoader loader = RegistrationBench.class.getClassLoader();
    for (int i = 3; i < args.length; i++) {
      try (JarFile jar = new JarFile(args[i])) {
        for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
          String name = e.nextElement().getName();
          if (!name.endsWith(".class") || name.contains("-") || name.startsWith("META-INF")) {
            continue;
          }
          String className = name.substring(0, name.length() - 6).replace('/', '.');
          if (startsWithAny(className, skipped)) {
            continue;
          }
          try {
            Class.forName(className, false, loader);
            loaded++;
          } catch (Throwable t) {
            failed++;  // optional dependencies the jar refers to
          }
        }
      }
    }
    int vmClasses = ManagementFactory.getClassLoadingMXBean().getLoadedClassCount();
    System.out.printf("application classes loaded %d (%d could not be), classes in the VM %d%n", loaded, failed,
        vmClasses);
    Core.addProbePaths(new String[] {probeDir});
    String[] probes = {
        EveryClassNoMethod.class.getName(), EveryApplicationMethod.class.getName(),
        ApplicationMethodsOfOneType.class.getName(),
    };
    String[] titles = {
        "every class, no method", "every application method", "application methods, This type",
    };
    long[][] register = new long[probes.length][rounds];
    long[][] unregister = new long[probes.length][rounds];
    for (int r = 0; r < rounds; r++) {
      for (int p = 0; p < probes.length; p++) {
        long start = System.nanoTime();
        String error = Core.registerProbesByName(new String[] {probes[p]}, false);
        register[p][r] = System.nanoTime() - start;
        if (error != null) {
          throw new IllegalStateException(probes[p] + ": " + error);
        }
        start = System.nanoTime();
        Core.unregisterProbes(new String[] {probes[p]});
        unregister[p][r] = System.nanoTime() - start;
      }
    }
    for (int p = 0; p < probes.length; p++) {
      // The first round is shown apart: a class the VM refuses to take back
      // sends the agent into its one-class-per-call fallback.
      System.out.printf("%-32s register first %8.1f ms, median %8.1f ms  unregister median %8.1f ms"
          + "  (%5.1f us per VM class)%n", titles[p], register[p][0] / 1e6, median(register[p]) / 1e6,
          median(unregister[p]) / 1e6, median(register[p]) / 1e3 / vmClasses);
    }
  }

  static boolean startsWithAny(String name, String[] prefixes) {
    for (String prefix : prefixes) {
      if (name.startsWith(prefix)) {
        return true;
      }
    }
    return false;
  }

  static long median(long[] values) {
    long[] sorted = values.clone();
    java.util.Arrays.sort(sorted);
    return sorted[sorted.length / 2];
  }
}
