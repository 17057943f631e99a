import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * A program that allocates small objects as fast as one thread can and keeps
 * the last 1,000 of them alive (a ring), so that nearly everything it makes
 * dies young: what a recorded allocation costs, and whether the agent's
 * memory and the collector's pauses stay flat while the rows of the dead
 * objects must come back.
 *
 * Prints "at S allocs N rssMB M" every REPORT seconds (the allocations so
 * far and the process's resident memory), then "done allocs N seconds S".
 * Usage: AllocationChurn SECONDS REPORT
 */
public final class AllocationChurn {
  static final class Cell {
    final long value;
    Cell(long value) {
      this.value = value;
    }
  }

  static final Object[] kept = new Object[1000];

  public static void main(String[] args) throws Exception {
    long seconds = Long.parseLong(args[0]);
    long reportNs = Long.parseLong(args[1]) * 1_000_000_000L;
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
        System.out.println("at " + (now - start) / 1_000_000_000L + " allocs " + count + " rssMB " + rssMB());
        nextReport += reportNs;
      }
      if (now >= end) {
        System.out.println("done allocs " + count + " seconds " + (now - start) / 1e9);
        return;
      }
    }
  }

  static long rssMB() throws Exception {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", "")) / 1024;
      }
    }
    return -1;
  }
}
