/**
 * A thread-per-request workload: starts short-lived threads a few at a
 * time, each with a name of its own, a little CPU work and one caught
 * exception, and prints the wall time of each fifth of the run. Arguments:
 * threads, threads running at once, spin microseconds per thread.
 */
public final class ShortThreads {
    static volatile long sink;

    public static void main(String[] args) throws Exception {
        int total = Integer.parseInt(args[0]);
        int parallel = Integer.parseInt(args[1]);
        long spinNs = Long.parseLong(args[2]) * 1000;
        int fifth = total / 5;
        int started = 0;
        for (int f = 1; f <= 5; f++) {
            long begin = System.nanoTime();
            started = run(started, fifth, parallel, spinNs);
            System.out.println("fifth " + f + " " + (System.nanoTime() - begin) / 1000000);
        }
    }

    static int run(int first, int count, int parallel, long spinNs) throws InterruptedException {
        Thread[] batch = new Thread[parallel];
        for (int done = 0; done < count; done += parallel) {
            for (int i = 0; i < parallel; i++) {
                batch[i] = new Thread(() -> request(spinNs), "request-" + (first + done + i));
                batch[i].start();
            }
            for (Thread t : batch) {
                t.join();
            }
        }
        return first + count;
    }

    static void request(long spinNs) {
        long end = System.nanoTime() + spinNs;
        long x = 0;
        while (System.nanoTime() < end) {
            x++;
        }
        try {
            if (x >= 0) {
                throw new IllegalStateException("handled");
            }
        } catch (IllegalStateException e) {
            x += e.getMessage().length();
        }
        sink += x;
    }
}
