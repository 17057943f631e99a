import java.io.File;
import java.lang.reflect.Method;
import java.util.concurrent.CountDownLatch;

/**
 * Captures snapshots while the VM goes away, or while many threads live.
 * Mode "exit": a daemon thread captures snapshots (and advances the object
 * generation) in a loop while main returns after the first capture, so the
 * VM shuts down in the middle of one. Mode "threads N": N extra threads wait
 * on a latch while main captures one snapshot, then they end.
 * Arguments: mode, output directory, [thread count].
 */
public final class CaptureRaceApp {
    public static void main(String[] args) throws Exception {
        Class<?> core = Class.forName("com.corvane.runtime.Core");
        Method capture = core.getMethod("captureSnapshot", String.class, int.class, long.class);
        Method generation = core.getMethod("advanceGeneration0", int.class, String.class);
        File dir = new File(args[1]);
        if (args[0].equals("exit")) {
            CountDownLatch first = new CountDownLatch(1);
            Thread looper = new Thread(() -> {
                try {
                    for (int i = 0; ; i++) {
                        capture.invoke(null, new File(dir, "race" + (i % 2) + ".snapshot").getPath(), 0, 0L);
                        generation.invoke(null, i, "loop");
                        first.countDown();
                    }
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            }, "Capturer");
            looper.setDaemon(true);
            looper.start();
            first.await();
            // Return at a varying point of the next capture.
            Thread.sleep(System.nanoTime() % 7);
            return;
        }
        int count = Integer.parseInt(args[2]);
        CountDownLatch started = new CountDownLatch(count);
        CountDownLatch release = new CountDownLatch(1);
        Thread[] threads = new Thread[count];
        for (int i = 0; i < count; i++) {
            threads[i] = new Thread(() -> {
                started.countDown();
                try {
                    release.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "Waiter-" + i);
            threads[i].start();
        }
        started.await();
        Object error = capture.invoke(null, new File(dir, "threads.snapshot").getPath(), 0, 0L);
        release.countDown();
        for (Thread t : threads) {
            t.join();
        }
        System.out.println("CaptureRaceApp captured: " + error);
    }
}
