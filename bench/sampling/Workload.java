import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * A CPU-bound workload for overhead measurements: THREADS threads each run
 * the same fixed amount of work through a few levels of calls, so that a
 * profiler has stacks to sample. Usage: Workload [THREADS] [WORK_PER_THREAD]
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

  public static void main(String[] args) throws InterruptedException {
    int threads = args.length > 0 ? Integer.parseInt(args[0]) : 50;
    long work = args.length > 1 ? Long.parseLong(args[1]) : 2_000;
    com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    List<Thread> all = new ArrayList<>();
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
    System.out.println("work-wall-ns=" + (wall1 - wall0));
    System.out.println("work-cpu-ns=" + (cpu1 - cpu0));
    // Under a profiler agent with a sampler thread, what its passes cost:
    // the thread's whole CPU time from the kernel's accounting (agent
    // threads are hidden from Java's thread lists).
    File[] tasks = new File("/proc/self/task").listFiles();
    for (File task : tasks == null ? new File[0] : tasks) {
      try {
        String comm = new String(Files.readAllBytes(new File(task, "comm").toPath())).trim();
        if (!comm.startsWith("CVPAgent-CPUSam")) continue;
        // schedstat: ns on the CPU, waiting, time slices.
        String schedstat = new String(Files.readAllBytes(new File(task, "schedstat").toPath())).trim();
        System.out.println("sampler-cpu-ns=" + Long.parseLong(schedstat.split(" ")[0]));
      } catch (IOException | RuntimeException e) {
        // a thread that ended meanwhile
      }
    }
  }
}
