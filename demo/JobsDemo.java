import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

/**
 * A small program with one case of each job the README's "Profile your own
 * program" shows: two threads doing the same CPU work 3:1 ("heavy" and
 * "light"), one method called exactly 12,345 times, big and small
 * allocations, a lock held 1 s against a blocked thread and a wait, a few
 * exceptions, and 40 MB still reachable at exit.
 *
 *   javac -d <dir> demo/JobsDemo.java && java -cp <dir> JobsDemo
 */
public class JobsDemo {
  /** The monitor the "holder" thread holds while "waiter" blocks on it. */
  static final class Vault {
    long opened;
  }

  static final List<byte[]> KEPT = new ArrayList<>();
  /** Made before the workers start, so that they read their clocks without loading a class. */
  static final ThreadMXBean THREADS = ManagementFactory.getThreadMXBean();
  static volatile long sink;

  public static void main(String[] args) throws Exception {
    THREADS.getCurrentThreadCpuTime();
    Worker heavy = new Worker("heavy", 3 * UNITS);
    Worker light = new Worker("light", UNITS);
    heavy.start();
    light.start();
    heavy.join();
    light.join();
    System.out.println("cpu work done (3:1): heavy " + heavy.cpuMs + " ms, light " + light.cpuMs + " ms of CPU");

    System.out.println("tick sum " + callMany());
    allocate();
    contend();
    System.out.println("parsed " + parseAll(new String[] {"1", "x", "2", "y", "z", "3", "w", "v"}));
    for (int i = 0; i < 3; i++) {
      try {
        check(i);
      } catch (IllegalStateException e) {
        sink += e.getMessage().length();
      }
    }
    keep();
    System.out.println("done, " + KEPT.size() + " MB kept");
  }

  // ---- CPU: the same loop, three units of work against one ----

  static final int UNITS = 4;

  static final class Worker extends Thread {
    private final int units;
    /** The thread's own CPU clock when its work is done. */
    volatile long cpuMs;

    Worker(String name, int units) {
      super(name);
      this.units = units;
    }

    @Override
    public void run() {
      work(units);
      cpuMs = THREADS.getCurrentThreadCpuTime() / 1_000_000;
    }
  }

  static void work(int units) {
    for (int u = 0; u < units; u++) {
      sink += spin(60_000_000L);
    }
  }

  static long spin(long n) {
    long x = 17;
    for (long i = 0; i < n; i++) {
      x = x * 6364136223846793005L + 1442695040888963407L;
      x ^= x >>> 29;
    }
    return x;
  }

  // ---- exact counts: 12,345 calls of one method ----

  static int tick(int i) {
    return i * 31 + 7;
  }

  static long callMany() {
    long sum = 0;
    for (int i = 0; i < 12_345; i++) {
      sum += tick(i);
    }
    return sum;
  }

  // ---- allocations: 50 arrays of 1 MB, 100,000 small objects ----

  static void allocate() {
    allocBig();
    allocSmall();
  }

  static void allocBig() {
    for (int i = 0; i < 50; i++) {
      byte[] b = new byte[1 << 20];
      sink += b.length;
    }
  }

  static void allocSmall() {
    for (int i = 0; i < 100_000; i++) {
      Vault v = new Vault();
      v.opened = i;
      sink += v.opened;
    }
  }

  // ---- monitors: "waiter" blocked 1 s on a Vault "holder" holds ----

  static void contend() throws InterruptedException {
    Vault vault = new Vault();
    CountDownLatch held = new CountDownLatch(1);
    Waiter waiter = new Waiter(vault, held);
    Holder holder = new Holder(vault, held, waiter);
    holder.start();
    waiter.start();
    holder.join();
    waiter.join();
    System.out.println("vault opened " + vault.opened + " times");
  }

  static final class Holder extends Thread {
    private final Vault vault;
    private final CountDownLatch held;
    private final Thread waiter;

    Holder(Vault vault, CountDownLatch held, Thread waiter) {
      super("holder");
      this.vault = vault;
      this.held = held;
      this.waiter = waiter;
    }

    @Override
    public void run() {
      synchronized (vault) {
        held.countDown();
        // Hold the lock for 1 s from the moment the waiter blocks on it.
        while (waiter.getState() != Thread.State.BLOCKED) {
          Thread.onSpinWait();
        }
        JobsDemo.sleep(1000);
        vault.opened++;
      }
    }
  }

  static final class Waiter extends Thread {
    private final Vault vault;
    private final CountDownLatch held;

    Waiter(Vault vault, CountDownLatch held) {
      super("waiter");
      this.vault = vault;
      this.held = held;
    }

    @Override
    public void run() {
      await(held);
      synchronized (vault) {
        vault.opened++;
      }
    }
  }

  static void sleep(long ms) {
    try {
      Thread.sleep(ms);
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  static void await(CountDownLatch latch) {
    try {
      latch.await();
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
    }
  }

  // ---- exceptions: 5 NumberFormatExceptions caught, 3 IllegalStateExceptions ----

  static int parseAll(String[] texts) {
    int parsed = 0;
    for (String t : texts) {
      try {
        parsed += Integer.parseInt(t);
      } catch (NumberFormatException e) {
        sink++;
      }
    }
    return parsed;
  }

  static void check(int i) {
    throw new IllegalStateException("check " + i);
  }

  // ---- memory at exit: 40 arrays of 1 MB still reachable ----

  static void keep() {
    for (int i = 0; i < 40; i++) {
      KEPT.add(new byte[1 << 20]);
    }
  }
}
