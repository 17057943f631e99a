import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A program that allocates small objects as fast as one thread can and keeps
 * the last KEPT of them alive (a ring, 1,000 unless given), so that nearly
 * everything it makes dies young: what a recorded allocation costs, and
 * whether the agent's memory and the collector's pauses stay flat while the
 * rows of the dead objects must come back. A large KEPT is a heap that keeps
 * many objects: every recorded one holds a row and a JNI weak reference, which
 * each collection walks, for as long as it lives.
 *
 * Prints "at S allocs N rssMB M hwmMB H heapMB U committedMB C" every REPORT
 * seconds (the allocations so far, the process's resident memory and its
 * peak, the Java heap in use and committed), then "done allocs N seconds S"
 * with the same figures and "maxHeapMB X", before the exit, so that what an
 * exit snapshot takes is not counted.
 * Usage: AllocationChurn SECONDS REPORT [KEPT]
 */
public final class AllocationChurn {
  static final class Cell {
    final long value;
    Cell(long value) {
      this.value = value;
    }
  }

  static Object[] kept;

  public static void main(String[] args) throws Exception {
    long seconds = Long.parseLong(args[0]);
    long reportNs = Long.parseLong(args[1]) * 1_000_000_000L;
    kept = new Object[args.length > 2 ? Integer.parseInt(args[2]) : 1000];
    long start = System.nanoTime();
    long end = start + seconds * 1_000_000_000L;
    long nextReport = start + reportNs;
    long count = 0;
    for (;;) {
      for (int i = 0; i < 4096; i++) {
        kept[(int) (count % kept.length)] = new Cell(count);
        count++;
      }
      long now = System.nanoTime();
      if (now >= nextReport) {
        System.out.println("at " + (now - start) / 1_000_000_000L + " allocs " + count + " " + memory());
        nextReport += reportNs;
      }
      if (now >= end) {
        System.out.println("done allocs " + count + " seconds " + (now - start) / 1e9 + " " + memory()
            + " maxHeapMB " + Runtime.getRuntime().maxMemory() / (1024 * 1024));
        return;
      }
    }
  }

  static String memory() throws Exception {
    Runtime runtime = Runtime.getRuntime();
    long heapMB = (runtime.totalMemory() - runtime.freeMemory()) / (1024 * 1024);
    return "rssMB " + statusMB("VmRSS:") + " hwmMB " + statusMB("VmHWM:") + " heapMB " + heapMB
        + " committedMB " + runtime.totalMemory() / (1024 * 1024);
  }

  static long statusMB(String field) throws Exception {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith(field)) {
        return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
      }
    }
    return -1;
  }
}
