import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Semaphore;

/**
 * A 3:1 split of work on virtual threads, as servers run them, for
 * bench/virtualthreads/split.py (Java 21 or later). Nothing of any
 * profiler is in it, so that the agent and the Flight Recorder sample the
 * same program.
 *
 * tasks COUNT INFLIGHT UNIT: COUNT tasks on an executor that starts a
 * virtual thread per task, at most INFLIGHT at a time (clients waiting for
 * their answers); each task calls alpha (3 UNITs of computation) then beta
 * (1 UNIT).
 *
 * deep THREADS DEPTH SECONDS UNIT: THREADS virtual threads, each DEPTH
 * frames deep (nest), calling alpha then beta over and over for SECONDS.
 *
 * Prints the units each method computed (calls, so their split is 3 by
 * construction) and the wall time.
 */
public final class SplitTasks {
    static volatile long sink;
    static int unit;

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

    static void task() {
        alpha();
        beta();
    }

    public static void main(String[] args) throws Exception {
        long begin = System.nanoTime();
        long calls;
        if (args[0].equals("tasks")) {
            unit = Integer.parseInt(args[3]);
            calls = tasks(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
        } else {
            unit = Integer.parseInt(args[4]);
            calls = deep(Integer.parseInt(args[1]), Integer.parseInt(args[2]), Long.parseLong(args[3]));
        }
        System.out.println("calls=" + calls);
        System.out.println("wallMs=" + (System.nanoTime() - begin) / 1_000_000);
    }

    static long tasks(int count, int inflight) throws Exception {
        Semaphore clients = new Semaphore(inflight);
        try (ExecutorService executor = Executors.newVirtualThreadPerTaskExecutor()) {
            for (int i = 0; i < count; i++) {
                clients.acquire();
                executor.submit(() -> {
                    try {
                        task();
                    } finally {
                        clients.release();
                    }
                });
            }
        }
        return count;
    }

    static long deep(int threads, int depth, long seconds) throws Exception {
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        long[] calls = new long[threads];
        List<Thread> started = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int slot = t;
            started.add(Thread.ofVirtual().name("deep-" + t).start(() -> calls[slot] = nest(depth, end)));
        }
        long total = 0;
        for (int t = 0; t < threads; t++) {
            started.get(t).join();
            total += calls[t];
        }
        return total;
    }

    // The frames of the work: main's lambda, then nest DEPTH - 2 times, then
    // alpha or beta on top.
    static long nest(int depth, long end) {
        if (depth > 3) {
            return nest(depth - 1, end);
        }
        long calls = 0;
        while (System.nanoTime() < end) {
            task();
            calls++;
        }
        return calls;
    }
}
