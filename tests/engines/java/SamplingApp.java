import com.corvane.runtime.Callback;
import com.corvane.runtime.Core;

import java.io.File;
import java.io.FileWriter;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.ByteBuffer;
import java.nio.channels.Pipe;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A workload of known shape under the agent with "sampling": worker threads
 * spend three times as long in heavyA as in heavyB. In mode "full" a sleeper
 * thread waits in Thread.sleep, a blocker thread burns a little CPU and then
 * blocks in a read that is no wait method, a class loaded by a dropped class
 * loader unloads, and the control natives are exercised; mode "split" runs
 * the workers alone. Mode "pinned" runs the workers alone too, each calling
 * heavyA and heavyB BATCH times in a row between two readings of its CPU
 * clock, so that they make almost no system calls.
 * Mode "callers" runs WORKERS short threads ("Caller-N") instead, each
 * throwing and catching an exception after every little computation (every
 * throw is an event of the agent's) until it has used CALLER_CPU_MS of CPU,
 * and then ending.
 * Mode "handlers" runs WORKERS threads ("Thrower-N") that throw and catch
 * an exception in throwAndCatch, at the bottom of a deep recursion, for
 * SECONDS s: the agent's exception handlers read that deep stack at every
 * throw, so most of the threads' CPU goes to the agent's event work and
 * little to throwAndCatch itself.
 * Mode "lives" runs WORKERS short threads ("Short-N") one after another,
 * each using CPU in shortWork until its clock reads SHORT_CPU_MS and ending,
 * while one thread ("Long") runs longWork until they are done; the results
 * hold the short threads' CPU at their ends and what shortWork used of it
 * (a new thread's start in the VM, before shortWork, costs a fraction of a
 * millisecond on idle CPUs and a millisecond or more on crowded ones).
 * Mode "pair" runs two threads for the whole run, "alpha" using
 * ALPHA_CPU_MS of CPU in alphaWork and "beta" BETA_CPU_MS in betaWork.
 * Mode "phases" runs WORKERS threads ("Phase-N") one after another, each
 * using PHASE_A_CPU_MS of CPU in phaseA, then PHASE_B_CPU_MS more in
 * phaseB. Each thread writes its own CPU clock at its end (and at its
 * change of phase) to the results.
 * Usage: SamplingApp WORK_DIR SECONDS UNLOAD_CLASSES_DIR WORKERS full|split|pinned|callers|handlers|lives|pair|phases
 * Writes WORK_DIR/sampling.snapshot and WORK_DIR/results.txt.
 */
public class SamplingApp {
  static volatile long sink;

  static long spin(long n) {
    long x = 0;
    for (long i = 0; i < n; i++) {
      x += i ^ (x >>> 3);
    }
    return x;
  }

  static void heavyA() {
    sink += spin(3_000_000);
  }

  static void heavyB() {
    sink += spin(1_000_000);
  }

  // The JIT can make the two loops cost other than 3:1, so every worker
  // also measures its own CPU time in each method; the sampled ratio is
  // checked against that measured ratio.
  static long[] ownCpuA;
  static long[] ownCpuB;
  // Each worker's wall time in work: with its CPU time it tells how much of
  // a CPU the worker had.
  static long[] ownWall;

  static final int BATCH = 30;

  static void work(long endNs, int worker, ThreadMXBean mx, int batch) {
    long a = 0;
    long b = 0;
    long start = System.nanoTime();
    while (System.nanoTime() < endNs) {
      long t0 = mx.getCurrentThreadCpuTime();
      for (int k = 0; k < batch; k++) {
        heavyA();
      }
      long t1 = mx.getCurrentThreadCpuTime();
      for (int k = 0; k < batch; k++) {
        heavyB();
      }
      long t2 = mx.getCurrentThreadCpuTime();
      a += t1 - t0;
      b += t2 - t1;
    }
    ownCpuA[worker] = a;
    ownCpuB[worker] = b;
    ownWall[worker] = System.nanoTime() - start;
  }

  static void burn() {
    sink += spin(300_000);
  }

  static final long CALLER_CPU_MS = 150;

  // Made once: a new exception would fill in its stack trace in a native
  // method at every throw, and a capture there rightly carries the interval.
  static final IllegalStateException CALL_FAILED = new IllegalStateException("call");

  static void call() {
    try {
      sink += spin(20_000);
      throw CALL_FAILED;
    } catch (IllegalStateException e) {
      sink += e.getMessage().length();
    }
  }

  static final int THROWER_DEPTH = 300;

  static void throwAndCatch() {
    try {
      throw CALL_FAILED;
    } catch (IllegalStateException e) {
      sink += e.getMessage().length();
    }
  }

  static void throwDeep(int depth, long endNs) {
    if (depth > 0) {
      throwDeep(depth - 1, endNs);
      return;
    }
    while (System.nanoTime() < endNs) {
      throwAndCatch();
    }
  }

  static void runThrowers(int throwers, long seconds, ThreadMXBean mx, Map<String, String> results)
      throws InterruptedException {
    long end = System.nanoTime() + seconds * 1_000_000_000L;
    long[] cpu = new long[throwers];
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < throwers; i++) {
      final int n = i;
      threads.add(new Thread(() -> {
        throwDeep(THROWER_DEPTH, end);
        cpu[n] = mx.getCurrentThreadCpuTime();
      }, "Thrower-" + i));
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    for (int i = 0; i < throwers; i++) {
      results.put("Thrower-" + i, Long.toString(cpu[i]));
    }
  }

  // Threads that end between two passes, with what they had used since the
  // last one still to charge.
  static void runCallers(int callers, ThreadMXBean mx, Map<String, String> results) throws InterruptedException {
    long[] cpu = new long[callers];
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < callers; i++) {
      final int n = i;
      threads.add(new Thread(() -> {
        // Its clock is read seldom: a capture that finds the thread in that
        // native call rightly carries its interval.
        for (int k = 0; (k & 255) != 0 || mx.getCurrentThreadCpuTime() < CALLER_CPU_MS * 1_000_000L; k++) {
          call();
        }
        cpu[n] = mx.getCurrentThreadCpuTime();
      }, "Caller-" + i));
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    for (int i = 0; i < callers; i++) {
      results.put("Caller-" + i, Long.toString(cpu[i]));
    }
  }

  static final long SHORT_CPU_MS = 8;
  static final long ALPHA_CPU_MS = 900;
  static final long BETA_CPU_MS = 300;
  static final long PHASE_A_CPU_MS = 20;
  static final long PHASE_B_CPU_MS = 10;
  static volatile boolean shortsDone;

  // Spins until the thread's own clock reaches cpuMs; returns the clock.
  static long burn(ThreadMXBean mx, long cpuMs) {
    long cpu;
    while ((cpu = mx.getCurrentThreadCpuTime()) < cpuMs * 1_000_000L) {
      sink += spin(20_000);
    }
    return cpu;
  }

  // cpu: the thread's clock as shortWork starts and as it ends.
  static void shortWork(ThreadMXBean mx, long[] cpu) {
    cpu[0] = mx.getCurrentThreadCpuTime();
    cpu[1] = burn(mx, SHORT_CPU_MS);
  }

  static void longWork() {
    sink += spin(20_000);
  }

  static long alphaWork(ThreadMXBean mx) {
    return burn(mx, ALPHA_CPU_MS);
  }

  static long betaWork(ThreadMXBean mx) {
    return burn(mx, BETA_CPU_MS);
  }

  // Threads that mostly live less than a sampling period, one at a time,
  // beside one that lives through all of them.
  static void runLives(int shorts, ThreadMXBean mx, Map<String, String> results) throws InterruptedException {
    long[] longCpu = new long[1];
    Thread longThread = new Thread(() -> {
      while (!shortsDone) {
        longWork();
      }
      longCpu[0] = mx.getCurrentThreadCpuTime();
    }, "Long");
    longThread.start();
    long shortCpu = 0;
    long shortWorkCpu = 0;
    for (int i = 0; i < shorts; i++) {
      long[] cpu = new long[2];
      Thread t = new Thread(() -> shortWork(mx, cpu), "Short-" + i);
      t.start();
      t.join();
      shortCpu += cpu[1];
      shortWorkCpu += cpu[1] - cpu[0];
    }
    shortsDone = true;
    longThread.join();
    results.put("shortCpuNs", Long.toString(shortCpu));
    results.put("shortWorkCpuNs", Long.toString(shortWorkCpu));
    results.put("longCpuNs", Long.toString(longCpu[0]));
  }

  static long phaseA(ThreadMXBean mx) {
    return burn(mx, PHASE_A_CPU_MS);
  }

  static long phaseB(ThreadMXBean mx, long from) {
    return burn(mx, from / 1_000_000L + PHASE_B_CPU_MS);
  }

  // Short threads one after another that change method halfway through
  // their lives: each phase's CPU by the threads' own clocks.
  static void runPhases(int threads, ThreadMXBean mx, Map<String, String> results) throws InterruptedException {
    long cpuA = 0;
    long cpuB = 0;
    for (int i = 0; i < threads; i++) {
      long[] cpu = new long[2];
      Thread t = new Thread(() -> {
        cpu[0] = phaseA(mx);
        cpu[1] = phaseB(mx, cpu[0]);
      }, "Phase-" + i);
      t.start();
      t.join();
      cpuA += cpu[0];
      cpuB += cpu[1] - cpu[0];
    }
    results.put("phaseACpuNs", Long.toString(cpuA));
    results.put("phaseBCpuNs", Long.toString(cpuB));
  }

  // Two threads for the whole run whose CPU differs threefold.
  static void runPair(ThreadMXBean mx, Map<String, String> results) throws InterruptedException {
    long[] cpu = new long[2];
    Thread alpha = new Thread(() -> cpu[0] = alphaWork(mx), "alpha");
    Thread beta = new Thread(() -> cpu[1] = betaWork(mx), "beta");
    alpha.start();
    beta.start();
    alpha.join();
    beta.join();
    results.put("alpha", Long.toString(cpu[0]));
    results.put("beta", Long.toString(cpu[1]));
  }

  // Burns a little CPU, then blocks in a pipe read until the waker writes:
  // nearly every capture finds this thread blocked in the read, off a CPU,
  // with the CPU of its last burn not yet charged. The read is no wait
  // method, so only the carrying of an interval found off a CPU in native
  // code keeps that CPU off the read.
  static volatile long blockerCpuNs;

  static void burnThenBlock(long endNs, Pipe pipe, ThreadMXBean mx) {
    ByteBuffer one = ByteBuffer.allocate(1);
    try {
      while (System.nanoTime() < endNs) {
        burn();
        one.clear();
        pipe.source().read(one);
      }
    } catch (IOException e) {
      throw new IllegalStateException(e);
    }
    blockerCpuNs = mx.getCurrentThreadCpuTime();
  }

  static void wakeEvery20Ms(long endNs, Pipe pipe) {
    ByteBuffer one = ByteBuffer.allocate(1);
    try {
      while (System.nanoTime() < endNs) {
        Thread.sleep(20);
        one.clear();
        pipe.sink().write(one);
      }
      one.clear();
      pipe.sink().write(one);  // the blocker's last read
    } catch (IOException | InterruptedException e) {
      throw new IllegalStateException(e);
    }
  }

  static void sleepUntil(long endNs) {
    while (System.nanoTime() < endNs) {
      try {
        Thread.sleep(20);
      } catch (InterruptedException e) {
        return;
      }
    }
  }

  // Loads the class through a loader of its own and drops both; true once
  // the loader has been collected (its classes unload with it).
  static boolean loadAndDrop(File dir) throws Exception {
    URLClassLoader loader = new URLClassLoader(new URL[] {dir.toURI().toURL()}, null);
    Class<?> c = Class.forName("unload.Unloadable", true, loader);
    sink += c.getDeclaredConstructor().newInstance().hashCode();
    WeakReference<ClassLoader> ref = new WeakReference<>(loader);
    loader.close();
    loader = null;
    c = null;
    for (int i = 0; i < 50 && ref.get() != null; i++) {
      System.gc();
      Thread.sleep(20);
    }
    return ref.get() == null;
  }

  static String refusal(long mode) {
    try {
      return "returned " + Core.startCPUProfiling0(mode, "", "", 0);
    } catch (RuntimeException e) {
      return e.getMessage();
    }
  }

  // The control natives' answers, as the agent's Java side sees them.
  static void checkControlNatives(Map<String, String> results) {
    results.put("startWhileSampling", Boolean.toString(Core.startCPUProfiling0(12, null, null, 0)));
    results.put("stopSampling", Integer.toString(Core.stopCPUProfiling0()));
    results.put("stopAgain", Integer.toString(Core.stopCPUProfiling0()));
    results.put("refuseCountsOnly", refusal(8));
    results.put("refuseMonitors", refusal(44 | 128));
    results.put("startSamplingJ2EE", Boolean.toString(Core.startCPUProfiling0(36, "", "", 5)));
    results.put("statusSamplingJ2EE", Long.toString(Core.getStatus()));
    Core.clearCPUData0();
    results.put("stopSamplingJ2EE", Integer.toString(Core.stopCPUProfiling0()));
    results.put("enableStackTelemetry", Boolean.toString(Core.enableStackTelemetry0()));
    results.put("recordEach", Integer.toString(Core.getAllocationRecordingSettingsRecordEach()));

    int table = Callback.createUserTable("Lasting\n2\nuptime_ns\n1\nvalue\n0\n");
    results.put("frequentBefore", Boolean.toString(Core.isFrequentSampling()));
    int row = Callback.createUserTableRow(table, 0, 0);
    results.put("frequentOpen", Boolean.toString(Core.isFrequentSampling()));
    Callback.closeUserTableRow(table, row, 0);
    results.put("frequentClosed", Boolean.toString(Core.isFrequentSampling()));
    results.put("absurdRow", Integer.toString(Callback.getUserTableIntColumn(table, 2_000_000_000, 1)));
  }

  public static void main(String[] args) throws Exception {
    File work = new File(args[0]);
    long seconds = Long.parseLong(args[1]);
    int workers = Integer.parseInt(args[3]);
    boolean full = args[4].equals("full");
    int batch = args[4].equals("pinned") ? BATCH : 1;
    Map<String, String> results = new LinkedHashMap<>();
    results.put("status", Long.toString(Core.getStatus()));
    if (full) {
      results.put("unloaded", Boolean.toString(loadAndDrop(new File(args[2]))));
    }

    ThreadMXBean mx = ManagementFactory.getThreadMXBean();
    if (args[4].equals("callers") || args[4].equals("handlers") || args[4].equals("lives")
        || args[4].equals("pair") || args[4].equals("phases")) {
      if (args[4].equals("callers")) {
        runCallers(workers, mx, results);
      } else if (args[4].equals("handlers")) {
        runThrowers(workers, seconds, mx, results);
      } else if (args[4].equals("lives")) {
        runLives(workers, mx, results);
      } else if (args[4].equals("phases")) {
        runPhases(workers, mx, results);
      } else {
        runPair(mx, results);
      }
      results.put("capture", String.valueOf(Core.captureSnapshot(new File(work, "sampling.snapshot").getPath(), 0, 0)));
      writeResults(work, results);
      System.out.println("E2E-DONE");
      return;
    }
    long end = System.nanoTime() + seconds * 1_000_000_000L;
    List<Thread> threads = new ArrayList<>();
    ownCpuA = new long[workers];
    ownCpuB = new long[workers];
    ownWall = new long[workers];
    long[] cpu = new long[workers];
    for (int i = 0; i < workers; i++) {
      final int n = i;
      threads.add(new Thread(() -> {
        work(end, n, mx, batch);
        cpu[n] = mx.getCurrentThreadCpuTime();
      }, "Worker-" + i));
    }
    if (full) {
      threads.add(new Thread(() -> sleepUntil(end), "Sleeper"));
      Pipe pipe = Pipe.open();
      threads.add(new Thread(() -> burnThenBlock(end, pipe, mx), "Blocker"));
      threads.add(new Thread(() -> wakeEvery20Ms(end, pipe), "Waker"));
    }
    for (Thread t : threads) t.start();
    for (Thread t : threads) t.join();
    long total = 0;
    long wall = 0;
    long ownA = 0;
    long ownB = 0;
    for (int i = 0; i < workers; i++) {
      total += cpu[i];
      wall += ownWall[i];
      ownA += ownCpuA[i];
      ownB += ownCpuB[i];
    }
    results.put("workerCpuNs", Long.toString(total));
    results.put("workerWallNs", Long.toString(wall));
    results.put("ownCpuA", Long.toString(ownA));
    results.put("ownCpuB", Long.toString(ownB));
    results.put("blockerCpuNs", Long.toString(blockerCpuNs));

    // The capture writes the tables, which first turns the queued class
    // unloads into rows.
    String error = Core.captureSnapshot(new File(work, "sampling.snapshot").getPath(), 0, 0);
    results.put("capture", String.valueOf(error));
    if (full) {
      checkClassLoading(results);
      checkControlNatives(results);
    }
    writeResults(work, results);
    System.out.println("E2E-DONE");
  }

  // The class-loading table through the agent's own user-table natives.
  static void checkClassLoading(Map<String, String> results) {
    int table = -1;
    for (int t = 32; t < 128 && table < 0; t++) {
      String description = Callback.getUserTableDescription(t);
      if (description != null && description.startsWith("Class Loading\n")) table = t;
    }
    results.put("classLoadingTable", Integer.toString(table));
    int misses = 0;
    for (int row = 0; table >= 0 && misses < 1000; row++) {
      String name = Callback.getUserTableStringColumn(table, row, 3);
      if (name == null) {
        misses++;
        continue;
      }
      misses = 0;
      if (name.equals("unload.Unloadable")) {
        String event = Callback.getUserTableStringColumn(table, row, 4);
        results.put(event + ".thread", Integer.toString(Callback.getUserTableIntColumn(table, row, 1)));
        results.put(event + ".uptimeNs", Long.toString(Callback.getUserTableLongColumn(table, row, 0)));
      }
    }
  }

  static void writeResults(File work, Map<String, String> results) throws IOException {
    try (FileWriter out = new FileWriter(new File(work, "results.txt"))) {
      for (Map.Entry<String, String> e : results.entrySet()) {
        out.write(e.getKey() + "=" + e.getValue() + "\n");
      }
    }
  }
}
