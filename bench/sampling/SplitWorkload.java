import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;

/**
 * The sampled-split workload without any profiler's classes, so that this
 * agent and the Flight Recorder sample the same program: WORKERS threads
 * ("Worker-0" ...) spend three times as long in heavyA as in heavyB, as the
 * sampling end-to-end test's workers do, for SECONDS seconds. The JIT can
 * make the two loops cost other than 3:1, so each worker measures its own
 * CPU time in each method; a profiler's sampled split is set against that.
 *
 * Two forms: "syscalls" (the default) reads the CPU clock, a system call,
 * around every call of heavyA and heavyB, a few hundred times a second; on
 * a crowded CPU the scheduler then often stops a worker at those calls.
 * "pure" calls each method BATCH times in a row between two readings (about
 * a tenth of a second of computation), so that a worker makes almost no
 * system calls.
 * Usage: SplitWorkload WORKERS SECONDS [syscalls|pure]. Prints ownCpuA,
 * ownCpuB (ns, all workers), workerCpuNs and workerWallNs.
 */
public class SplitWorkload {
  static volatile long sink;
  static final int BATCH = 30;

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

  public static void main(String[] args) throws InterruptedException {
    int workers = Integer.parseInt(args[0]);
    long end = System.nanoTime() + Long.parseLong(args[1]) * 1_000_000_000L;
    int batch = args.length > 2 && args[2].equals("pure") ? BATCH : 1;
    ThreadMXBean mx = ManagementFactory.getThreadMXBean();
    long[] ownA = new long[workers];
    long[] ownB = new long[workers];
    long[] cpu = new long[workers];
    long[] wall = new long[workers];
    Thread[] threads = new Thread[workers];
    for (int i = 0; i < workers; i++) {
      final int w = i;
      threads[i] = new Thread(() -> {
        long start = System.nanoTime();
        while (System.nanoTime() < end) {
          long t0 = mx.getCurrentThreadCpuTime();
          for (int k = 0; k < batch; k++) {
            heavyA();
          }
          long t1 = mx.getCurrentThreadCpuTime();
          for (int k = 0; k < batch; k++) {
            heavyB();
          }
          long t2 = mx.getCurrentThreadCpuTime();
          ownA[w] += t1 - t0;
          ownB[w] += t2 - t1;
        }
        wall[w] = System.nanoTime() - start;
        cpu[w] = mx.getCurrentThreadCpuTime();
      }, "Worker-" + i);
      threads[i].start();
    }
    for (Thread t : threads) {
      t.join();
    }
    long a = 0;
    long b = 0;
    long c = 0;
    long ns = 0;
    for (int i = 0; i < workers; i++) {
      a += ownA[i];
      b += ownB[i];
      c += cpu[i];
      ns += wall[i];
    }
    System.out.println("ownCpuA=" + a);
    System.out.println("ownCpuB=" + b);
    System.out.println("workerCpuNs=" + c);
    System.out.println("workerWallNs=" + ns);
  }
}
