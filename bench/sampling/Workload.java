import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.locks.LockSupport;

/**
 * A CPU-bound workload for overhead measurements: THREADS threads each run
 * the same fixed amount of work through a few levels of calls, so that a
 * profiler has stacks to sample. Beside them, IDLE threads can wait for the
 * whole work phase, as a server's pools do: parked until the end (WAKE_MS
 * 0), or waking every WAKE_MS ms to park again at once.
 * Usage: Workload [THREADS] [WORK_PER_THREAD] [IDLE] [WAKE_MS]
 *
 * The program times its own work phase (from the first thread's start to the
 * last one's end) and prints it, with the process CPU time spent in it: a
 * whole-process time would also count each profiler's own start-up and exit,
 * which differ by far more than the sampling costs.
 */
public class Workload {
  static volatile long sink;

  static long leaf(long n) {
    long x = n;
    for (int i = 0; i < 20_000; i++) {
      x = x * 6364136223846793005L + 1442695040888963407L;
    }
    return x;
  }

  static long middle(long n) {
    return leaf(n) ^ leaf(n + 1);
  }

  static long outer(long n) {
    return middle(n) + middle(n * 3);
  }

  static volatile boolean stop;

  // The sampler thread's CPU time from the kernel's accounting (agent
  // threads are hidden from Java's thread lists); -1 without one.
  static long samplerCpuNs() {
    File[] tasks = new File("/proc/self/task").listFiles();
    for (File task : tasks == null ? new File[0] : tasks) {
      try {
        String comm = new String(Files.readAllBytes(new File(task, "comm").toPath())).trim();
        if (!comm.startsWith("CVPAgent-CPUSam")) continue;
        // schedstat: ns on the CPU, waiting, time slices.
        String schedstat = new String(Files.readAllBytes(new File(task, "schedstat").toPath())).trim();
        return Long.parseLong(schedstat.split(" ")[0]);
      } catch (IOException | RuntimeException e) {
        // a thread that ended meanwhile
      }
    }
    return -1;
  }

  // Started, and all waiting, before the work phase begins. Each start
  // waits for the new thread to come up, so a few starters share them.
  static void startIdleThreads(int count, long wakeNs) throws InterruptedException {
    Thread[] waiting = new Thread[count];
    for (int t = 0; t < count; t++) {
      waiting[t] = new Thread(() -> {
        while (!stop) {
          if (wakeNs > 0) {
            LockSupport.parkNanos(wakeNs);
          } else {
            LockSupport.park();
          }
        }
      }, "Idle-" + t);
      waiting[t].setDaemon(true);
    }
    final int starters = 8;
    Thread[] starting = new Thread[starters];
    for (int s = 0; s < starters; s++) {
      final int first = s;
      starting[s] = new Thread(() -> {
        for (int t = first; t < count; t += starters) waiting[t].start();
      });
      starting[s].start();
    }
    for (Thread starter : starting) {
      starter.join();
    }
    for (Thread thread : waiting) {
      while (thread.getState() == Thread.State.RUNNABLE || thread.getState() == Thread.State.NEW) {
        Thread.sleep(1);
      }
    }
  }

  public static void main(String[] args) throws InterruptedException {
    int threads = args.length > 0 ? Integer.parseInt(args[0]) : 50;
    long work = args.length > 1 ? Long.parseLong(args[1]) : 2_000;
    int idle = args.length > 2 ? Integer.parseInt(args[2]) : 0;
    long wakeNs = args.length > 3 ? Long.parseLong(args[3]) * 1_000_000L : 0;
    startIdleThreads(idle, wakeNs);
    com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    List<Thread> all = new ArrayList<>();
    // Under a profiler agent with a sampler thread, what its passes cost
    // in the work phase.
    final long sampler0 = samplerCpuNs();
    final long start = ManagementFactory.getRuntimeMXBean().getUptime();
    final long cpu0 = os.getProcessCpuTime();
    final long wall0 = System.nanoTime();
    for (int t = 0; t < threads; t++) {
      final long seed = t;
      Thread thread = new Thread(() -> {
        long x = seed;
        for (long i = 0; i < work; i++) {
          x += outer(x + i);
        }
        sink += x;
      }, "Workload-" + t);
      all.add(thread);
      thread.start();
    }
    for (Thread thread : all) {
      thread.join();
    }
    final long wall1 = System.nanoTime();
    final long cpu1 = os.getProcessCpuTime();
    final long end = ManagementFactory.getRuntimeMXBean().getUptime();
    final long sampler1 = samplerCpuNs();
    stop = true;  // the idle threads are daemons: the exit does not wait for them
    System.out.println("work-wall-ns=" + (wall1 - wall0));
    System.out.println("work-cpu-ns=" + (cpu1 - cpu0));
    // The work phase in the JVM's uptime, as -Xlog stamps its lines.
    System.out.println("work-uptime-ms=" + start + "-" + end);
    if (sampler0 >= 0) {
      System.out.println("sampler-cpu-ns=" + (sampler1 - sampler0));
    }
  }
}
