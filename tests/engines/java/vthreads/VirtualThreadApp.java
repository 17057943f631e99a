package vthreads;

import com.corvane.api.ProfilingModes;
import com.corvane.runtime.Core;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Semaphore;
import java.util.concurrent.ThreadFactory;

/**
 * Work run on virtual threads, for e2e_virtual_threads.py. Written for Java
 * 11 so that it builds with the agent's JDK; virtual threads are made
 * through reflection, and on a JVM without them the program prints
 * "no virtual threads" and does nothing.
 *
 * Usage: VirtualThreadApp trace | events | spin | tasks | restart | blocking
 * At the end it prints the CPU time its carriers have used (carrierCpuNs=).
 * - trace: THREADS threads "vt-trace-N", each calling body() once, and
 *   body() calling leaf() LEAVES times with a sleep after each (every sleep
 *   unmounts the thread; it comes back on any carrier);
 * - events: THREADS threads "vt-events-N", each throwing and catching
 *   EXCEPTIONS exceptions in thrower(), allocating ITEMS Items in
 *   allocate(), waiting once on a WaitLock of its own in waitBriefly(), and
 *   entering the HeldLock in contend(), which main holds from their start
 *   until all of them block there;
 * - spin: SPINNERS threads "vt-spin-N" burning CPU in spin() for about
 *   SPIN_MS, yielding their carrier now and then;
 * - tasks: TASKS short tasks, a thread "vt-tasks-N" each, at most INFLIGHT
 *   at a time, each calling alpha() (3 units of computation) then beta()
 *   (1 unit); then DEEP_THREADS threads "vt-deep-N", each DEPTH frames deep
 *   in nest(), calling alpha() and beta() for DEEP_MS;
 * - blocking: BLOCKERS threads "vt-blocking-N" doing ROUNDS rounds each of
 *   alpha(), a 1 ms sleep (the thread leaves its carrier and comes back) and
 *   beta(), CHAIN frames deep in chain(), while REQUESTS threads
 *   "vt-requests-N", at most INFLIGHT at a time, do one round each;
 * - restart: under tracing, SPINNERS threads keep the carriers busy while a
 *   thread that mostly sleeps ("vt-restart-0") is caught running in hold()
 *   by main, which stops tracing, lets it fall asleep and starts tracing
 *   again, CYCLES times; after each restart it sleeps NAPS times in nap().
 * - churn DIR: CHURN one-request threads "vt-churn-N", at most CHURN_INFLIGHT
 *   at a time, each computing a little, every CHURN_THROWER-th throwing and
 *   catching an exception (a record: the thread gets its rows); when the
 *   first quarter and when all have ended, a snapshot into DIR
 *   ("quarter.snapshot", "all.snapshot"). Beside them, "vt-held-0" throws
 *   and catches one exception first and waits until both are taken.
 */
public final class VirtualThreadApp {
  static final int THREADS = 40;
  static final int LEAVES = 10;
  static final int EXCEPTIONS = 10;
  static final int ITEMS = 100;
  static final int SPINNERS = 2;
  static final long SPIN_MS = 800;
  static final long HOLD_LIMIT_MS = 60_000;
  static final int TASKS = 6000;
  static final int INFLIGHT = 50;
  static final int UNIT = 50_000;
  static final int DEEP_THREADS = 2;
  static final int DEPTH = 150;
  static final long DEEP_MS = 1000;
  static final int CYCLES = 4;
  static final int NAPS = 10;
  static final int BLOCKERS = 4;
  static final int ROUNDS = 500;
  static final int REQUESTS = 2000;
  static final int CHAIN = 12;
  static final int CHURN = 100_000;
  static final int CHURN_INFLIGHT = 256;
  static final int CHURN_THROWER = 100;

  static final HeldLock LOCK = new HeldLock();
  static volatile long ourSink;

  private VirtualThreadApp() {
  }

  /** A factory of virtual threads named prefix + number, or null. */
  static ThreadFactory virtualThreads(String prefix) throws Exception {
    Method ofVirtual;
    try {
      ofVirtual = Thread.class.getMethod("ofVirtual");
    } catch (NoSuchMethodException e) {
      return null;
    }
    Class<?> builder = Class.forName("java.lang.Thread$Builder");
    Object named = builder.getMethod("name", String.class, long.class).invoke(ofVirtual.invoke(null), prefix, 0L);
    return (ThreadFactory) builder.getMethod("factory").invoke(named);
  }

  public static void main(String[] args) throws Exception {
    String mode = args[0];
    ThreadFactory factory = virtualThreads("vt-" + mode + "-");
    if (factory == null) {
      System.out.println("no virtual threads");
      return;
    }
    // The VM's own allocations at the first use of a class (its mirror)
    // are made here, not in the threads' counted frames.
    ourSink += new Item(0).value + new WaitLock().hashCode() + new IllegalStateException().hashCode();
    if (mode.equals("tasks")) {
      tasks(factory);
      return;
    }
    if (mode.equals("restart")) {
      restart(factory);
      return;
    }
    if (mode.equals("blocking")) {
      blocking(factory);
      return;
    }
    if (mode.equals("churn")) {
      churn(factory, args[1]);
      return;
    }
    int count = mode.equals("spin") ? SPINNERS : THREADS;
    CountDownLatch start = new CountDownLatch(1);
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < count; i++) {
      Runnable work;
      if (mode.equals("trace")) {
        work = VirtualThreadApp::body;
      } else if (mode.equals("events")) {
        work = () -> events(start);
      } else {
        work = VirtualThreadApp::spin;
      }
      Thread thread = factory.newThread(work);
      threads.add(thread);
      thread.start();
    }
    synchronized (LOCK) {
      start.countDown();
      // Until every thread blocks on the lock (or a long while has passed).
      long deadline = System.nanoTime() + HOLD_LIMIT_MS * 1_000_000L;
      while (mode.equals("events") && !allBlocked(threads) && System.nanoTime() < deadline) {
        Thread.sleep(10);
      }
    }
    for (Thread thread : threads) {
      thread.join();
    }
    finish();
  }

  static void churn(ThreadFactory factory, String dir) throws Exception {
    CountDownLatch thrown = new CountDownLatch(1);
    CountDownLatch taken = new CountDownLatch(1);
    Thread held = virtualThreads("vt-held-").newThread(() -> {
      try {
        throw new IllegalStateException("held");
      } catch (IllegalStateException e) {
        thrown.countDown();
      }
      try {
        taken.await();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    });
    held.start();
    thrown.await();
    Semaphore inFlight = new Semaphore(CHURN_INFLIGHT);
    for (int i = 1; i <= CHURN; i++) {
      inFlight.acquire();
      final int n = i;
      factory.newThread(() -> {
        try {
          long x = n;
          for (int k = 0; k < 200; k++) {
            x = x * 31 + k;
          }
          if (n % CHURN_THROWER == 0) {
            try {
              throw new IllegalStateException("request " + x);
            } catch (IllegalStateException e) {
              x += e.getMessage().length();
            }
          }
          ourSink += x;
        } finally {
          inFlight.release();
        }
      }).start();
      if (i == CHURN / 4 || i == CHURN) {
        inFlight.acquire(CHURN_INFLIGHT);
        inFlight.release(CHURN_INFLIGHT);
        String name = i == CHURN ? "all" : "quarter";
        System.out.println(name + ": " + Core.captureSnapshot(dir + "/" + name + ".snapshot", 0, 0));
      }
    }
    taken.countDown();
    held.join();
    System.out.println("sink=" + ourSink);
  }

  static void finish() {
    System.out.println("sink=" + ourSink);
    long carriersNs = 0;
    ThreadMXBean bean = ManagementFactory.getThreadMXBean();
    for (Thread thread : Thread.getAllStackTraces().keySet()) {
      if (thread.getName().startsWith("ForkJoinPool-")) {
        carriersNs += bean.getThreadCpuTime(thread.getId());
      }
    }
    System.out.println("carrierCpuNs=" + carriersNs);
  }

  static void blocking(ThreadFactory factory) throws Exception {
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < BLOCKERS; i++) {
      Thread thread = factory.newThread(() -> chain(CHAIN, ROUNDS));
      threads.add(thread);
      thread.start();
    }
    ThreadFactory requests = virtualThreads("vt-requests-");
    Semaphore clients = new Semaphore(INFLIGHT);
    for (int i = 0; i < REQUESTS; i++) {
      clients.acquire();
      requests.newThread(() -> {
        try {
          chain(CHAIN, 1);
        } finally {
          clients.release();
        }
      }).start();
    }
    clients.acquire(INFLIGHT);
    for (Thread thread : threads) {
      thread.join();
    }
    finish();
  }

  // The work of the blocking mode: the thread's task, chain() depth - 2
  // times, then alpha(), beta() or the sleep on top.
  static void chain(int depth, int rounds) {
    if (depth > 3) {
      chain(depth - 1, rounds);
      return;
    }
    for (int i = 0; i < rounds; i++) {
      alpha();
      try {
        Thread.sleep(1);
      } catch (InterruptedException e) {
        throw new IllegalStateException(e);
      }
      beta();
    }
  }

  static void tasks(ThreadFactory factory) throws Exception {
    Semaphore clients = new Semaphore(INFLIGHT);
    for (int i = 0; i < TASKS; i++) {
      clients.acquire();
      factory.newThread(() -> {
        try {
          alpha();
          beta();
        } finally {
          clients.release();
        }
      }).start();
    }
    clients.acquire(INFLIGHT);
    ThreadFactory deep = virtualThreads("vt-deep-");
    long end = System.nanoTime() + DEEP_MS * 1_000_000L;
    List<Thread> threads = new ArrayList<>();
    for (int i = 0; i < DEEP_THREADS; i++) {
      Thread thread = deep.newThread(() -> nest(DEPTH, end));
      threads.add(thread);
      thread.start();
    }
    for (Thread thread : threads) {
      thread.join();
    }
    finish();
  }

  static long compute(long x, int n) {
    for (int i = 0; i < n; i++) {
      x = x * 6364136223846793005L + i;
    }
    return x;
  }

  static void alpha() {
    ourSink += compute(ourSink, 3 * UNIT);
  }

  static void beta() {
    ourSink += compute(ourSink, UNIT);
  }

  // The work DEPTH frames below the thread's run(): nest, DEPTH - 3 more
  // times nest, then alpha or beta, then compute.
  static void nest(int depth, long end) {
    if (depth > 3) {
      nest(depth - 1, end);
      return;
    }
    while (System.nanoTime() < end) {
      alpha();
      beta();
    }
  }

  static volatile int ourHeld = -1;
  static volatile int ourStopped = -1;
  static volatile int ourRestarted = -1;
  static volatile boolean ourDone;

  static void restart(ThreadFactory factory) throws Exception {
    Thread sleeper = factory.newThread(VirtualThreadApp::sleeper);
    List<Thread> spinners = new ArrayList<>();
    for (int i = 0; i < SPINNERS; i++) {
      spinners.add(factory.newThread(VirtualThreadApp::busy));
    }
    sleeper.start();
    for (Thread spinner : spinners) {
      spinner.start();
    }
    for (int cycle = 0; cycle < CYCLES; cycle++) {
      while (ourHeld < cycle) {
        Thread.sleep(1);
      }
      // The sleeper is running (mounted) now: tracing stops under it.
      System.out.println("stop=" + Core.stopCPUProfiling0());
      ourStopped = cycle;
      Thread.sleep(5);
      Core.startCPUProfiling(ProfilingModes.CPU_TRACING, "", "");
      ourRestarted = cycle;
    }
    sleeper.join();
    ourDone = true;
    for (Thread spinner : spinners) {
      spinner.join();
    }
    finish();
  }

  static void sleeper() {
    try {
      for (int cycle = 0; cycle < CYCLES; cycle++) {
        ourHeld = cycle;
        while (ourStopped < cycle) {
          hold();
        }
        // Leaves its carrier while tracing is off, and wakes after the
        // restart, maybe on the other carrier.
        Thread.sleep(20);
        while (ourRestarted < cycle) {
          Thread.sleep(1);
        }
        nap();
      }
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  static void hold() {
    ourSink += compute(ourSink, 1000);
  }

  static void nap() throws InterruptedException {
    for (int i = 0; i < NAPS; i++) {
      Thread.sleep(10);
    }
  }

  // Keeps a carrier busy most of the time; the sleeps (rather than yields,
  // after which the spinners would take the carriers in turn and starve
  // the sleeper) let the sleeper on.
  static void busy() {
    try {
      while (!ourDone) {
        ourSink += compute(ourSink, 1_000_000);
        Thread.sleep(1);
      }
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  static boolean allBlocked(List<Thread> threads) {
    for (Thread thread : threads) {
      if (thread.getState() != Thread.State.BLOCKED) {
        return false;
      }
    }
    return true;
  }

  static void body() {
    for (int i = 0; i < LEAVES; i++) {
      leaf(i);
      try {
        Thread.sleep(1);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
  }

  static void leaf(int i) {
    long x = i;
    for (int k = 0; k < 1000; k++) {
      x = x * 31 + k;
    }
    ourSink += x;
  }

  static void events(CountDownLatch start) {
    try {
      start.await();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
    for (int i = 0; i < EXCEPTIONS; i++) {
      try {
        thrower(i);
      } catch (IllegalStateException e) {
        ourSink += e.getMessage().length();
      }
    }
    allocate();
    waitBriefly();
    contend();
  }

  static void thrower(int i) {
    throw new IllegalStateException("thrown " + i);
  }

  static void allocate() {
    long sum = 0;
    for (int i = 0; i < ITEMS; i++) {
      sum += new Item(i).value;
    }
    ourSink += sum;
  }

  static void waitBriefly() {
    WaitLock lock = new WaitLock();
    synchronized (lock) {
      try {
        lock.wait(1);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
  }

  static void contend() {
    synchronized (LOCK) {
      ourSink++;
    }
  }

  static void spin() {
    long end = System.nanoTime() + SPIN_MS * 1_000_000L;
    long x = 0;
    while (System.nanoTime() < end) {
      for (int k = 0; k < 100_000; k++) {
        x = x * 31 + k;
      }
      Thread.yield();
    }
    ourSink += x;
  }

  static final class HeldLock {
  }

  static final class WaitLock {
  }

  static final class Item {
    final int value;

    Item(int value) {
      this.value = value;
    }
  }
}
