import java.util.ArrayList;
import java.util.List;

/**
 * A small program with one clear hot spot, for the profiling demo: the main
 * thread spends most of its CPU time in {@link #countPrimes}, a worker thread
 * sorts lists, and a third thread mostly sleeps.
 */
public final class HotSpotDemo {
    private static volatile long sink;

    /** The hot spot: trial division, deliberately naive. */
    static int countPrimes(int limit) {
        int found = 0;
        for (int n = 2; n < limit; n++) {
            boolean prime = true;
            for (int d = 2; d * d <= n; d++) {
                if (n % d == 0) {
                    prime = false;
                    break;
                }
            }
            if (prime) {
                found++;
            }
        }
        return found;
    }

    static long buildStrings(int count) {
        long total = 0;
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++) {
            text.setLength(0);
            total += text.append("item-").append(i).toString().hashCode();
        }
        return total;
    }

    static long sortLists(int rounds) {
        long total = 0;
        java.util.Random random = new java.util.Random(42);
        for (int r = 0; r < rounds; r++) {
            List<Integer> list = new ArrayList<>();
            for (int i = 0; i < 20000; i++) {
                list.add(random.nextInt());
            }
            list.sort(null);
            total += list.get(0);
        }
        return total;
    }

    public static void main(String[] args) throws Exception {
        long seconds = args.length > 0 ? Long.parseLong(args[0]) : 3;
        long end = System.nanoTime() + seconds * 1_000_000_000L;

        Thread sorter = new Thread(() -> {
            while (System.nanoTime() < end) {
                sink += sortLists(5);
                try {
                    Thread.sleep(20);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "Sorter");
        Thread sleeper = new Thread(() -> {
            while (System.nanoTime() < end) {
                try {
                    Thread.sleep(100);
                } catch (InterruptedException e) {
                    return;
                }
            }
        }, "Sleeper");
        sorter.start();
        sleeper.start();

        while (System.nanoTime() < end) {
            sink += countPrimes(200_000);
            sink += buildStrings(20_000);
        }
        sorter.join();
        sleeper.join();
        System.out.println("HotSpotDemo done (" + sink + ")");
    }
}
