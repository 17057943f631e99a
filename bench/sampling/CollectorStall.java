import java.util.concurrent.locks.LockSupport;

/**
 * Sampling beside collections that never stop: THREADS threads that wake
 * every 5 ms for a moment (off a CPU at most clock readings, so a pass takes
 * their stacks one by one), a daemon thread calling System.gc() without
 * pause, and the main thread throwing and catching exceptions for SECONDS
 * (each an event of the agent's). Prints how many it threw and the longest
 * time between two throws.
 *
 * Usage: CollectorStall THREADS SECONDS
 */
public final class CollectorStall {
    static volatile long sink;

    public static void main(String[] args) {
        int threads = Integer.parseInt(args[0]);
        long seconds = Long.parseLong(args[1]);
        for (int i = 0; i < threads; i++) {
            Thread waker = new Thread(() -> {
                while (true) {
                    LockSupport.parkNanos(5_000_000);
                    sink += System.nanoTime() & 7;
                }
            });
            waker.setDaemon(true);
            waker.start();
        }
        Thread collector = new Thread(() -> {
            while (true) {
                System.gc();
            }
        });
        collector.setDaemon(true);
        collector.start();
        long end = System.nanoTime() + seconds * 1_000_000_000L;
        long last = System.nanoTime();
        long longest = 0;
        long thrown = 0;
        while (last < end) {
            try {
                throw new IllegalStateException("thrown");
            } catch (IllegalStateException e) {
                sink += e.hashCode() & 1;
            }
            long now = System.nanoTime();
            longest = Math.max(longest, now - last);
            last = now;
            thrown++;
        }
        System.out.println("thrown " + thrown + " longestGapMs " + longest / 1_000_000);
        System.exit(0);
    }
}
