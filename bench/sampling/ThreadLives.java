import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;

/**
 * Threads of known CPU for the sampling of short and long thread lives
 * (thread_lives.py). "short N MS": N threads one after another, each
 * spending MS ms of CPU in shortWork and ending, while one thread ("long")
 * spins in longWork until they are done. "pair A B": "alpha" spends A ms of
 * CPU in alphaWork while "beta" spends B ms in betaWork. Each thread prints
 * its own CPU clock at its end ("NAME cpuNs=N"; the short threads' summed as
 * "shorts"). "phases N A B": N threads one after another, each spending A
 * ms of CPU in phaseA and then B ms in phaseB, with no other thread at work;
 * each reads its clock at its start and at the end of each phase, and the
 * phases' CPU is printed summed ("phaseA cpuNs=N", "phaseB cpuNs=N"), and
 * the threads' whole CPU up to phaseB's end ("phases cpuNs=N"). The
 * CPU each spends is set by a count of loop rounds measured at the start,
 * so it comes out near the figures asked for, not at them.
 */
public class ThreadLives {
  static volatile long sink;
  static volatile boolean done;

  static long spin(long n) {
    long x = 0;
    for (long i = 0; i < n; i++) {
      x += i ^ (x >>> 3);
    }
    return x;
  }

  // Chunks of spin per ms of CPU, measured by main before the threads
  // start: the threads read their clocks only at their ends, so that a
  // capture finds them in their Java code rather than in a clock read.
  static long chunksPerMs;
  static final long CHUNK = 20_000;

  static long burn(ThreadMXBean mx, long cpuMs) {
    for (long i = chunksPerMs * cpuMs; i > 0; i--) {
      sink += spin(CHUNK);
    }
    return mx.getCurrentThreadCpuTime();
  }

  static void calibrate(ThreadMXBean mx) {
    for (int i = 0; i < 20_000; i++) {
      sink += spin(CHUNK);
    }
    long start = mx.getCurrentThreadCpuTime();
    long chunks = 0;
    while (mx.getCurrentThreadCpuTime() - start < 300_000_000L) {
      for (int i = 0; i < 100; i++) {
        sink += spin(CHUNK);
      }
      chunks += 100;
    }
    chunksPerMs = Math.max(1, chunks * 1_000_000L / (mx.getCurrentThreadCpuTime() - start));
  }

  static long shortWork(ThreadMXBean mx, long ms) {
    return burn(mx, ms);
  }

  static void longWork() {
    sink += spin(20_000);
  }

  static long alphaWork(ThreadMXBean mx, long ms) {
    return burn(mx, ms);
  }

  static long betaWork(ThreadMXBean mx, long ms) {
    return burn(mx, ms);
  }

  static long phaseA(ThreadMXBean mx, long ms) {
    return burn(mx, ms);
  }

  static long phaseB(ThreadMXBean mx, long ms) {
    return burn(mx, ms);
  }

  public static void main(String[] args) throws Exception {
    ThreadMXBean mx = ManagementFactory.getThreadMXBean();
    long[] cpu = new long[2];
    calibrate(mx);
    if (args[0].equals("phases")) {
      int count = Integer.parseInt(args[1]);
      long a = Long.parseLong(args[2]);
      long b = Long.parseLong(args[3]);
      long threads = 0;
      for (int i = 0; i < count; i++) {
        long[] own = new long[3];
        Thread t = new Thread(() -> {
          own[0] = mx.getCurrentThreadCpuTime();
          own[1] = phaseA(mx, a);
          own[2] = phaseB(mx, b);
        }, "phase-" + i);
        t.start();
        t.join();
        cpu[0] += own[1] - own[0];
        cpu[1] += own[2] - own[1];
        threads += own[2];
      }
      System.out.println("phaseA cpuNs=" + cpu[0]);
      System.out.println("phaseB cpuNs=" + cpu[1]);
      System.out.println("phases cpuNs=" + threads);
    } else if (args[0].equals("short")) {
      int count = Integer.parseInt(args[1]);
      long ms = Long.parseLong(args[2]);
      Thread longThread = new Thread(() -> {
        while (!done) {
          longWork();
        }
        cpu[1] = mx.getCurrentThreadCpuTime();
      }, "long");
      longThread.start();
      long shorts = 0;
      for (int i = 0; i < count; i++) {
        long[] own = new long[1];
        Thread t = new Thread(() -> own[0] = shortWork(mx, ms), "short-" + i);
        t.start();
        t.join();
        shorts += own[0];
      }
      done = true;
      longThread.join();
      System.out.println("shorts cpuNs=" + shorts);
      System.out.println("long cpuNs=" + cpu[1]);
    } else {
      long a = Long.parseLong(args[1]);
      long b = Long.parseLong(args[2]);
      Thread alpha = new Thread(() -> cpu[0] = alphaWork(mx, a), "alpha");
      Thread beta = new Thread(() -> cpu[1] = betaWork(mx, b), "beta");
      alpha.start();
      beta.start();
      alpha.join();
      beta.join();
      System.out.println("alpha cpuNs=" + cpu[0]);
      System.out.println("beta cpuNs=" + cpu[1]);
    }
  }
}
