import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.Semaphore;

/**
 * A long-running server's virtual threads without the network: TOTAL
 * one-request virtual threads, IN_FLIGHT at a time, each computing a little
 * and ending. At each of CHECKPOINTS even steps the program lets the
 * threads in flight end, collects the heap and prints the resident memory
 * (the heap is fixed and touched up front by the caller's options, so its
 * growth is native memory), and, under the agent, the size of a snapshot
 * taken then (through the agent's Core.captureSnapshot, found by
 * reflection). The wall and CPU time of the steps alone (checkpoints left
 * out) give the throughput and the CPU per thread.
 *
 * Usage: OneRequestThreads TOTAL CHECKPOINTS SNAPSHOT_DIR
 * Prints one line per checkpoint:
 *   threads=N rssKb=K snapshotBytes=B|- stepWallMs=W stepCpuMs=C
 */
public final class OneRequestThreads {
    static final int IN_FLIGHT = 256;
    static volatile long sink;

    static long request(long x) {
        for (int i = 0; i < 400; i++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
        }
        return x;
    }

    static long rssKb() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }

    public static void main(String[] args) throws Exception {
        long total = Long.parseLong(args[0]);
        int checkpoints = Integer.parseInt(args[1]);
        String dir = args[2];
        Method capture = null;
        try {
            capture = Class.forName("com.corvane.runtime.Core")
                .getMethod("captureSnapshot", String.class, int.class, long.class);
        } catch (ReflectiveOperationException | LinkageError e) {
            // no agent
        }
        com.sun.management.OperatingSystemMXBean os =
            (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        Semaphore inFlight = new Semaphore(IN_FLIGHT);
        long step = total / checkpoints;
        long wall = System.nanoTime();
        long cpu = os.getProcessCpuTime();
        for (long i = 1; i <= total; i++) {
            inFlight.acquire();
            final long n = i;
            Thread.startVirtualThread(() -> {
                try {
                    sink += request(n);
                } finally {
                    inFlight.release();
                }
            });
            if (i % step == 0) {
                inFlight.acquire(IN_FLIGHT);
                inFlight.release(IN_FLIGHT);
                long stepWall = System.nanoTime() - wall;
                long stepCpu = os.getProcessCpuTime() - cpu;
                System.gc();
                Thread.sleep(200);  // the agent's sampler frees ended threads between its passes
                String size = "-";
                if (capture != null) {
                    Path file = Paths.get(dir, "at-" + i + ".snapshot");
                    capture.invoke(null, file.toString(), 0, 0L);
                    size = Long.toString(Files.size(file));
                    Files.delete(file);
                }
                System.out.println("threads=" + i + " rssKb=" + rssKb() + " snapshotBytes=" + size + " stepWallMs="
                    + stepWall / 1_000_000 + " stepCpuMs=" + stepCpu / 1_000_000);
                wall = System.nanoTime();
                cpu = os.getProcessCpuTime();
            }
        }
    }
}
