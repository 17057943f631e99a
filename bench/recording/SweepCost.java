import java.io.File;
import java.nio.file.Files;

/**
 * What the agent's sampler thread spends while the program holds many
 * recorded objects (run it with alloceach=1): records N int[1] and keeps
 * them, then sleeps SECONDS and prints the sampler thread's CPU time in
 * that window ("held"); drops half of them, calls System.gc() and sleeps
 * SECONDS again ("dropped": the rows of the dropped half go back).
 * Usage: SweepCost N SECONDS
 */
public class SweepCost {
  static int[][] kept;

  public static void main(String[] args) throws Exception {
    int count = Integer.parseInt(args[0]);
    long windowMs = Long.parseLong(args[1]) * 1000;
    long start = System.nanoTime();
    kept = new int[count][];
    for (int i = 0; i < count; i++) {
      kept[i] = new int[] {i};
    }
    System.out.println("recorded=" + count + " ms=" + (System.nanoTime() - start) / 1_000_000);
    File sampler = samplerTask();
    long before = cpuNs(sampler);
    Thread.sleep(windowMs);
    long held = cpuNs(sampler) - before;
    for (int i = 0; i < count; i += 2) {
      kept[i] = null;
    }
    System.gc();
    before = cpuNs(sampler);
    Thread.sleep(windowMs);
    long dropped = cpuNs(sampler) - before;
    System.out.println("heldCpuMs=" + held / 1_000_000 + " droppedCpuMs=" + dropped / 1_000_000
        + " windowMs=" + windowMs);
    System.out.flush();
    Runtime.getRuntime().halt(0);  // no exit snapshot of the held objects
  }

  // The agent's threads are hidden from Java: the sampler is found by its
  // name as the system knows it (cut to 15 characters).
  static File samplerTask() throws Exception {
    for (File task : new File("/proc/self/task").listFiles()) {
      String name = new String(Files.readAllBytes(new File(task, "comm").toPath())).trim();
      if (name.startsWith("CVPAgent-CPUSa")) {
        return task;
      }
    }
    throw new IllegalStateException("no sampler thread");
  }

  // The thread's time on a CPU, in ns (the scheduler's count).
  static long cpuNs(File task) throws Exception {
    String stat = new String(Files.readAllBytes(new File(task, "schedstat").toPath())).trim();
    return Long.parseLong(stat.split(" ")[0]);
  }
}
