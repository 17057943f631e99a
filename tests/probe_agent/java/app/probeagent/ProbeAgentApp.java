package probeagent;

import com.corvane.runtime.Core;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

/**
 * The agent side of probes seen from Java: registration by name and by
 * bytecode with good and hostile input, the probe class path at start-up
 * and at run time, listing, unregistration, registration racing class
 * loading, and a "*" probe that retransforms every loaded class.
 *
 * Usage: ProbeAgentApp <mode> [<probe dir> <probe jar>]. Prints one
 * "FAIL ..." line per wrong answer and "E2E-DONE" when it ran to the end.
 */
public final class ProbeAgentApp {
  private static final String COUNTING = "probeagent.probes.CountingProbe";
  private static final String[] BUILT_IN = {
      "com.corvane.probes.builtin.AWTEvents", "com.corvane.probes.builtin.Databases",
      "com.corvane.probes.builtin.FileStreams", "com.corvane.probes.builtin.FileChannels",
      "com.corvane.probes.builtin.RandomAccessFiles", "com.corvane.probes.builtin.Servlets",
      "com.corvane.probes.builtin.Sockets", "com.corvane.probes.builtin.Threads"};

  private static int failures;

  private ProbeAgentApp() {
  }

  private static void check(boolean ok, String what) {
    if (!ok) {
      failures++;
      System.out.println("FAIL " + what);
    }
  }

  private static String show(String text) {
    return text == null ? "null" : "'" + text.replace("\n", "\\n") + "'";
  }

  private static void expectOk(String answer, String what) {
    check(answer == null, what + ": expected success, got " + show(answer));
  }

  /** Every fragment must be in the error text, which starts a line with "Error: " or "Warning: ". */
  private static void expectError(String answer, String what, String... fragments) {
    if (answer == null || !(answer.startsWith("\nError: ") || answer.startsWith("\nWarning: "))) {
      check(false, what + ": expected an error text, got " + show(answer));
      return;
    }
    for (String fragment : fragments) {
      check(answer.contains(fragment), what + ": " + show(answer) + " lacks '" + fragment + "'");
    }
  }

  static byte[] classBytes(String className) {
    String resource = className.replace('.', '/') + ".class";
    try (InputStream in = ClassLoader.getSystemResourceAsStream(resource)) {
      if (in == null) {
        throw new IllegalStateException("no " + resource);
      }
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      byte[] buffer = new byte[4096];
      for (int n; (n = in.read(buffer)) > 0;) {
        out.write(buffer, 0, n);
      }
      return out.toByteArray();
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
  }

  static long counter(String probeClass, String field) {
    try {
      Object value = Class.forName(probeClass).getField(field).get(null);
      return value instanceof Number ? ((Number) value).longValue()
                                     : ((java.util.concurrent.atomic.AtomicLong) value).get();
    } catch (ReflectiveOperationException e) {
      throw new IllegalStateException(e);
    }
  }

  /** How many CountingProbe entries one Target.work() call adds. */
  private static long countingHits() {
    long before = counter(COUNTING, "ENTERS");
    Target.work();
    return counter(COUNTING, "ENTERS") - before;
  }

  private static List<String> probes(int kind) {
    String[] names = Core.getProbes(kind);
    check(names != null, "getProbes(" + kind + ") returned null");
    return names == null ? new ArrayList<>() : Arrays.asList(names);
  }

  public static void main(String[] args) throws Exception {
    switch (args[0]) {
      case "runtime":
        runtime(args[1], args[2]);
        break;
      case "startup":
        startup(false);
        break;
      case "strict":
        startup(true);
        break;
      case "race":
        Race.run(args[1]);
        break;
      case "star":
        star(args[1]);
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    if (failures == 0) {
      System.out.println("E2E-DONE");
    }
  }

  /** Default start-up, then registrations at run time. */
  private static void runtime(String probeDir, String probeJar) {
    check(countingHits() == 0, "Target.work() probed before any registration");
    check(Core.registerProbesByName(new String[0], false) == null, "an empty list of names is no error");
    expectError(Core.registerProbesByName(new String[] {COUNTING}, false), "by name before addProbePaths",
                "probe class " + COUNTING + ": class not found");
    expectError(Core.registerProbesByName(null, false), "a null list of names", "null");
    expectError(Core.registerProbesByName(new String[] {null}, false), "a null name", "#1", "null");

    Core.addProbePaths(null);
    Core.addProbePaths(new String[] {null, "", probeDir, probeJar});

    // Target is loaded and unprobed: registration retransforms it.
    expectOk(Core.registerProbesByName(new String[] {COUNTING}, false), "CountingProbe by name");
    check(countingHits() == 1, "Target.work() not probed after registration by name");
    expectOk(Core.registerProbesByName(new String[] {"probeagent.probes.JarProbe"}, false), "JarProbe by name");
    JarTarget.work();
    check(counter("probeagent.probes.JarProbe", "ourCalls") == 1, "the jar's probe is not called");
    expectOk(Core.registerProbesByName(new String[] {"probeagent.probes.OuterProbe"}, false), "OuterProbe and nested");
    Target.other();
    Target.third();
    check(counter("probeagent.probes.OuterProbe", "ourCalls") == 1, "the outer probe is not called");
    check(counter("probeagent.probes.OuterProbe$Inner", "ourCalls") == 1, "the nested probe is not called");

    List<String> active = probes(1);
    check(active.equals(Arrays.asList(COUNTING, "probeagent.probes.JarProbe", "probeagent.probes.OuterProbe")),
          "getProbes(1) " + active);
    check(probes(0).equals(Arrays.asList(BUILT_IN)), "getProbes(0) " + probes(0));
    check(probes(2).isEmpty(), "getProbes(2) " + probes(2));

    // The same name again: replaced with a warning; in strict mode refused.
    expectOk(Core.registerProbesByName(new String[] {COUNTING}, false), "CountingProbe again");
    check(countingHits() == 1, "a replaced probe is called once per call");
    expectError(Core.registerProbesByName(new String[] {COUNTING}, true), "CountingProbe again, strict",
                "Warning: probe class probeagent/probes/CountingProbe: probe class with such name already registered");
    check(countingHits() == 1, "a refused replacement changed the probe");

    expectError(Core.registerProbesByName(new String[] {"no.such.Probe"}, false), "an unknown name",
                "Error: probe class no.such.Probe: class not found");
    expectError(Core.registerProbesByName(new String[] {"probeagent.probes.NotAProbe"}, false), "not a probe",
                "no probes found among these classes: probeagent.probes.NotAProbe");

    hostileBytecode();
    check(countingHits() == 1, "the hostile registrations changed the registered probe");

    Core.unregisterProbes(new String[] {null, COUNTING, "no.such.Probe"});
    check(countingHits() == 0, "Target.work() still probed after unregistration");
    Core.unregisterProbes(null);
    expectOk(Core.registerProbesByBytecode(new byte[][] {classBytes(COUNTING), null}, false),
             "CountingProbe by bytecode");
    check(countingHits() == 1, "Target.work() not probed after registration by bytecode");

    // onEnter's unused value: a warning, accepted; refused in strict mode.
    expectError(Core.registerProbesByBytecode(new byte[][] {classBytes("probeagent.probes.WarnProbe")}, true),
                "WarnProbe strict", "onEnter() callback returns value which is not used");
    WarnTarget.work();
    check(counter("probeagent.probes.WarnProbe", "ourCalls") == 0, "a probe refused in strict mode is called");
    expectOk(Core.registerProbesByBytecode(new byte[][] {classBytes("probeagent.probes.WarnProbe")}, false),
             "WarnProbe");
    WarnTarget.work();
    check(counter("probeagent.probes.WarnProbe", "ourCalls") == 1, "WarnProbe is not called");
  }

  private static void hostileBytecode() {
    byte[] good = classBytes(COUNTING);
    expectError(Core.registerProbesByBytecode(null, false), "a null list of class files", "null");
    expectError(Core.registerProbesByBytecode(new byte[][] {new byte[0]}, false), "an empty class file",
                "#1", "empty");
    // Every cut of a class file is refused with an error text; none crashes.
    for (int length = 1; length < good.length; length += Math.max(1, good.length / 40)) {
      expectError(Core.registerProbesByBytecode(new byte[][] {Arrays.copyOf(good, length)}, false),
                  "a class file cut to " + length + " bytes");
    }
    byte[] garbage = new byte[300];
    new java.util.Random(17).nextBytes(garbage);
    expectError(Core.registerProbesByBytecode(new byte[][] {garbage}, false), "random bytes");
    byte[] header = Arrays.copyOf(garbage, 300);
    header[0] = (byte) 0xCA;
    header[1] = (byte) 0xFE;
    header[2] = (byte) 0xBA;
    header[3] = (byte) 0xBE;
    expectError(Core.registerProbesByBytecode(new byte[][] {header}, false), "random bytes after the magic");

    String prefix = "Error: probe class probeagent.probes.";
    expectError(bytecode("NotPublicProbe"), "a class that is not public", prefix + "NotPublicProbe: class must be public");
    expectError(bytecode("NoCallbackProbe"), "no callbacks", prefix + "NoCallbackProbe: no callbacks found");
    expectError(bytecode("BadParamProbe"), "@Param(0)",
                prefix + "BadParamProbe, method onEnter, parameter #1: invalid @Param annotation");
    expectError(bytecode("UnannotatedProbe"), "a parameter without annotation",
                prefix + "UnannotatedProbe, method onReturn, parameter #1: parameter must be annotated");
    expectError(bytecode("BadPatternProbe"), "a bad pattern", "invalid pattern syntax");
    expectError(Core.registerProbesByBytecode(new byte[][] {classBytes("probeagent.probes.NotAProbe"), null}, false),
                "a group without probes", "no probes found among these classes: probeagent.probes.NotAProbe");
  }

  private static String bytecode(String simpleName) {
    return Core.registerProbesByBytecode(new byte[][] {classBytes("probeagent.probes." + simpleName)}, false);
  }

  /** Probes registered by the options: from a directory, a boot jar, strict or not. */
  private static void startup(boolean strict) {
    OptionTarget.work();
    WarnTarget.work();
    List<String> active = probes(1);
    if (strict) {
      check(counter("probeagent.probes.OptionProbe", "ourCalls") == 0, "strict: OptionProbe registered");
      check(active.isEmpty(), "strict: getProbes(1) " + active);
      return;
    }
    BootTarget.work();
    check(counter("probeagent.probes.OptionProbe", "ourCalls") == 1, "probeclasspath: OptionProbe not called");
    check(counter("probeagent.probes.WarnProbe", "ourCalls") == 1, "WarnProbe not called");
    check(counter("probeagent.probes.BootProbe", "ourCalls") == 1, "probebootclasspath: BootProbe not called");
    try {
      check(Class.forName("probeagent.probes.BootProbe").getClassLoader() == null,
            "BootProbe is not on the boot class path");
    } catch (ClassNotFoundException e) {
      check(false, e.toString());
    }
    // Found in class path order: the boot element comes before the others.
    check(active.equals(Arrays.asList("probeagent.probes.BootProbe", "probeagent.probes.OptionProbe",
                                      "probeagent.probes.WarnProbe")), "getProbes(1) " + active);
  }

  /** A "*" probe registered while the VM has loaded the JDK's classes with natives. */
  private static void star(String probeDir) throws Exception {
    check(Victim.value() == 1, "Victim");
    check(StarTarget.probeMarker() == 7, "StarTarget");
    Core.addProbePaths(new String[] {probeDir});
    expectOk(Core.registerProbesByName(new String[] {"probeagent.probes.StarProbe"}, false), "the * probe");
    check(StarTarget.probeMarker() == 7, "StarTarget after");
    check(counter("probeagent.probes.StarProbe", "ourCalls") == 1, "StarTarget.probeMarker() not probed");
    // The JDK's classes work on after their retransformation.
    AtomicReference<String> seen = new AtomicReference<>();
    Thread thread = new Thread(() -> seen.set(Thread.currentThread().getName()), "star-thread");
    thread.start();
    thread.join();
    check("star-thread".equals(seen.get()), "a new thread ran: " + seen.get());
    Object object = new Object();
    check(object.hashCode() == System.identityHashCode(object), "Object.hashCode");
    Thread.sleep(1);
    Method method = StarTarget.class.getMethod("probeMarker");
    check(Integer.valueOf(7).equals(method.invoke(null)), "reflection");
    check(counter("probeagent.probes.StarProbe", "ourCalls") == 2, "StarTarget.probeMarker() by reflection");
    Core.unregisterProbes(new String[] {"probeagent.probes.StarProbe"});
    check(StarTarget.probeMarker() == 7, "StarTarget after unregistration");
    check(counter("probeagent.probes.StarProbe", "ourCalls") == 2, "StarTarget.probeMarker() probed after unregistration");
  }

  /**
   * Registration and unregistration while other threads define classes.
   * Each definition spends a pause in its superclass's loading, after the
   * class-load hook has seen it and before the VM lists it as loaded: when a
   * registration (unregistration) returns, every class defined before must
   * carry the probe (carry none).
   */
  static final class Race {
    private static final int THREADS = 3;
    private static final int MAX_CLASSES_PER_THREAD = 1000;
    private static final int ROUNDS = 12;
    private static final long SUPERCLASS_PAUSE_MS = 1;

    private Race() {
    }

    /** Defines RaceTarget and its superclass anew in each instance, from the app's bytes. */
    static final class FreshLoader extends ClassLoader {
      private static final byte[] TARGET = classBytes("probeagent.RaceTarget");
      private static final byte[] BASE = classBytes("probeagent.RaceBase");

      FreshLoader() {
        super(ProbeAgentApp.class.getClassLoader());
      }

      /** Defines bytes under a name of the caller's choice. */
      Class<?> defineUnder(String name, byte[] bytes) {
        return defineClass(name, bytes, 0, bytes.length);
      }

      @Override
      protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
        byte[] bytes;
        if ("probeagent.RaceTarget".equals(name)) {
          bytes = TARGET;
        } else if ("probeagent.RaceBase".equals(name)) {
          bytes = BASE;
          try {
            Thread.sleep(SUPERCLASS_PAUSE_MS);
          } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
          }
        } else {
          return super.loadClass(name, resolve);
        }
        synchronized (getClassLoadingLock(name)) {
          Class<?> c = findLoadedClass(name);
          if (c == null) {
            c = defineClass(name, bytes, 0, bytes.length);
          }
          return c;
        }
      }
    }

    static void run(String probeDir) throws Exception {
      Core.addProbePaths(new String[] {probeDir});
      failedDefinition();
      List<Object> targets = new ArrayList<>();
      List<Method> works = new ArrayList<>();
      AtomicInteger halfProbed = new AtomicInteger();
      AtomicInteger defined = new AtomicInteger();
      AtomicReference<Throwable> failure = new AtomicReference<>();
      AtomicBoolean stop = new AtomicBoolean();
      Thread[] loaders = new Thread[THREADS];
      for (int t = 0; t < THREADS; t++) {
        loaders[t] = new Thread(() -> {
          try {
            for (int i = 0; i < MAX_CLASSES_PER_THREAD && !stop.get(); i++) {
              Class<?> c = new FreshLoader().loadClass("probeagent.RaceTarget");
              defined.incrementAndGet();
              Object target = c.getConstructor().newInstance();
              Method work = c.getMethod("work");
              synchronized (targets) {
                targets.add(target);
                works.add(work);
              }
              for (int k = 0; k < 3; k++) {
                long[] before = probeCounts();
                work.invoke(target);
                long[] after = probeCounts();
                long enters = after[0] - before[0];
                long returns = after[1] - before[1];
                // A call runs one version of the method from start to end.
                if (enters != returns || enters > 1 || enters < 0) {
                  halfProbed.incrementAndGet();
                }
              }
            }
          } catch (Throwable e) {
            failure.compareAndSet(null, e);
          }
        }, "race-loader-" + t);
      }
      for (Thread loader : loaders) {
        loader.start();
      }
      // The rounds begin once every loader is busy defining.
      long deadline = System.nanoTime() + 20_000_000_000L;
      while (defined.get() < 2 * THREADS && failure.get() == null && System.nanoTime() < deadline) {
        Thread.sleep(1);
      }
      int stale = 0;
      for (int round = 0; round < ROUNDS; round++) {
        boolean registering = round % 2 == 0;
        if (registering) {
          expectOk(Core.registerProbesByName(new String[] {COUNTING}, false), "racing registration " + round);
        } else {
          Core.unregisterProbes(new String[] {COUNTING});
        }
        // Every class in the lists finished its definition before this point.
        List<Object> before;
        List<Method> beforeWorks;
        synchronized (targets) {
          before = new ArrayList<>(targets);
          beforeWorks = new ArrayList<>(works);
        }
        long probed = callAll(before, beforeWorks);
        long expected = registering ? before.size() : 0;
        if (probed != expected) {
          System.out.println("round " + round + ": " + Math.abs(expected - probed) + " of " + before.size()
              + " classes defined before the " + (registering ? "registration" : "unregistration")
              + " returned " + (registering ? "lack" : "keep") + " the probe");
          stale++;
        }
        Thread.sleep(5);
      }
      stop.set(true);
      for (Thread loader : loaders) {
        loader.join();
      }
      check(failure.get() == null, "a loading thread failed: " + failure.get());
      check(stale == 0, stale + " of " + ROUNDS + " rounds left classes defined before them with the previous probes");
      check(halfProbed.get() == 0, halfProbed.get() + " calls saw onEnter and onReturn in different numbers");
      check(targets.size() == defined.get() && defined.get() >= THREADS,
          targets.size() + " classes recorded, " + defined.get() + " defined");
      // Settled: every class carries the probe or none does.
      expectOk(Core.registerProbesByName(new String[] {COUNTING}, false), "final registration");
      check(callAll(targets, works) == targets.size(), "after the final registration not every class is probed");
      Core.unregisterProbes(new String[] {COUNTING});
      check(callAll(targets, works) == 0, "after the final unregistration some class is probed");
    }

    /**
     * A definition that fails after the class-load hook saw it never reports
     * its end: the next registration waits for it only up to its bound (the
     * log has one such line), the one after that not at all, and the thread
     * that defined it, still alive, goes on defining classes.
     */
    private static void failedDefinition() throws Exception {
      java.util.concurrent.CountDownLatch failed = new java.util.concurrent.CountDownLatch(1);
      java.util.concurrent.CountDownLatch done = new java.util.concurrent.CountDownLatch(1);
      AtomicReference<Object> outcome = new AtomicReference<>();
      Thread definer = new Thread(() -> {
        try {
          try {
            new FreshLoader().defineUnder("probeagent.NotRaceTarget", FreshLoader.TARGET);
            outcome.set("defined under a wrong name");
          } catch (NoClassDefFoundError expected) {
            outcome.set(expected);
          }
          failed.countDown();
          done.await();
          Class<?> c = new FreshLoader().loadClass("probeagent.RaceTarget");
          outcome.set(c.getMethod("work").invoke(c.getConstructor().newInstance()));
        } catch (Throwable e) {
          outcome.set(e);
        } finally {
          failed.countDown();
        }
      }, "race-failing-definer");
      definer.start();
      failed.await();
      check(outcome.get() instanceof NoClassDefFoundError, "the wrongly named definition failed: " + outcome.get());
      expectOk(Core.registerProbesByName(new String[] {COUNTING}, false), "registration after a failed definition");
      Core.unregisterProbes(new String[] {COUNTING});
      done.countDown();
      definer.join();
      check(Integer.valueOf(1).equals(outcome.get()), "the thread defines classes after its failed one: " + outcome.get());
    }

    /** The entries that one call of every target's work() adds. */
    private static long callAll(List<Object> targets, List<Method> works) throws Exception {
      long before = probeCounts()[0];
      for (int i = 0; i < targets.size(); i++) {
        works.get(i).invoke(targets.get(i));
      }
      return probeCounts()[0] - before;
    }

    /** This thread's CountingProbe entries and returns (0, 0 until the probe class is loaded). */
    private static long[] probeCounts() throws Exception {
      return (long[]) Class.forName(COUNTING).getMethod("mine").invoke(null);
    }
  }
}
