import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Semaphore;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Virtual threads that block between their bursts of work, as servers'
 * threads do at every I/O call (Java 21 or later), for
 * bench/virtualthreads/blocking.py and the end-to-end test of sampling.
 * Nothing of any profiler is in it, so that the agent and the Flight
 * Recorder sample the same program.
 *
 * long THREADS ROUNDS UNIT DEPTH: THREADS virtual threads, each DEPTH frames
 * deep (chain), repeating alpha (3 UNITs of computation), a 1 ms sleep, beta
 * (1 UNIT) ROUNDS times.
 *
 * requests COUNT INFLIGHT UNIT DEPTH: COUNT requests, one virtual thread
 * each, at most INFLIGHT at a time, each doing alpha, the sleep and beta
 * once DEPTH frames deep.
 *
 * Prints the time the threads themselves measured inside alpha and inside
 * beta (System.nanoTime around each call), the wall time, the CPU time of the
 * scheduler's threads (the carriers and its timer) and the process's.
 */
public final class BlockingTasks {
    static volatile long sink;
    static int unit;
    static final AtomicLong alphaNs = new AtomicLong();
    static final AtomicLong betaNs = new AtomicLong();

    static long compute(long x, int n) {
        for (int i = 0; i < n; i++) {
            x = x * 6364136223846793005L + i;
        }
        return x;
    }

    static void alpha() {
        sink += compute(sink, 3 * unit);
    }

    static void beta() {
        sink += compute(sink, unit);
    }

    static void round() throws InterruptedException {
        long t0 = System.nanoTime();
        alpha();
        long t1 = System.nanoTime();
        Thread.sleep(1);
        long t2 = System.nanoTime();
        beta();
        long t3 = System.nanoTime();
        alphaNs.addAndGet(t1 - t0);
        betaNs.addAndGet(t3 - t2);
    }

    // The frames of the work: the thread's task, chain DEPTH - 2 times, then
    // round's callees on top.
    static void chain(int depth, int rounds) throws InterruptedException {
        if (depth > 3) {
            chain(depth - 1, rounds);
            return;
        }
        for (int i = 0; i < rounds; i++) {
            round();
        }
    }

    public static void main(String[] args) throws Exception {
        long begin = System.nanoTime();
        unit = Integer.parseInt(args[3]);
        int depth = Integer.parseInt(args[4]);
        if (args[0].equals("long")) {
            longLived(Integer.parseInt(args[1]), Integer.parseInt(args[2]), depth);
        } else {
            requests(Integer.parseInt(args[1]), Integer.parseInt(args[2]), depth);
        }
        System.out.println("alphaNs=" + alphaNs.get());
        System.out.println("betaNs=" + betaNs.get());
        System.out.println("wallMs=" + (System.nanoTime() - begin) / 1_000_000);
        long carriersNs = 0;
        java.lang.management.ThreadMXBean bean = java.lang.management.ManagementFactory.getThreadMXBean();
        for (Thread thread : Thread.getAllStackTraces().keySet()) {
            if (thread.getName().startsWith("ForkJoinPool-")) {
                carriersNs += bean.getThreadCpuTime(thread.threadId());
            }
        }
        System.out.println("carrierCpuMs=" + carriersNs / 1_000_000);
        System.out.println("processCpuMs=" + ((com.sun.management.OperatingSystemMXBean)
                java.lang.management.ManagementFactory.getOperatingSystemMXBean()).getProcessCpuTime() / 1_000_000);
    }

    static void longLived(int threads, int rounds, int depth) throws Exception {
        List<Thread> started = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            started.add(Thread.ofVirtual().name("blocking-" + t).start(() -> {
                try {
                    chain(depth, rounds);
                } catch (InterruptedException e) {
                    throw new IllegalStateException(e);
                }
            }));
        }
        for (Thread thread : started) {
            thread.join();
        }
    }

    static void requests(int count, int inflight, int depth) throws Exception {
        Semaphore clients = new Semaphore(inflight);
        try (ExecutorService executor = Executors.newVirtualThreadPerTaskExecutor()) {
            for (int i = 0; i < count; i++) {
                clients.acquire();
                executor.submit(() -> {
                    try {
                        chain(depth, 1);
                    } catch (InterruptedException e) {
                        throw new IllegalStateException(e);
                    } finally {
                        clients.release();
                    }
                });
            }
        }
    }
}
