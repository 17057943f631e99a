import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.management.ThreadMXBean;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.locks.LockSupport;

/**
 * Captures snapshots over and over from two threads while other threads
 * start, run and end all the time, and checks that every thread the captures
 * suspended runs again: steady workers must make progress after every
 * capture, every short-lived thread must finish, and once the captures
 * are over no thread of the VM may be suspended. A thread left
 * suspended is named with its stack and the program exits with status 3
 * (the test driver also bounds the whole run). Prints "RESULT ok" and exits
 * normally when all is well.
 *
 * Each thread does one kind of work, so that captures meet threads in every
 * state: running Java code, sleeping, waiting on a monitor, parked, blocked
 * on a contended lock, and starting or ending.
 *
 * Arguments: output directory, captures per capturing thread.
 */
public final class ResumeChurnApp {
    static final int WORKERS = 5;
    static final int CAPTURERS = 2;
    static final long PROGRESS_BOUND_MS = 30000;
    static final long JOIN_BOUND_MS = 30000;

    static final Object LOCK = new Object();
    static final AtomicLongArray PROGRESS = new AtomicLongArray(WORKERS);
    static final AtomicInteger STARTED = new AtomicInteger();
    static final AtomicInteger FINISHED = new AtomicInteger();
    static volatile boolean stop;
    static volatile long sink;

    static void work(int kind) throws InterruptedException {
        switch (kind % 5) {
            case 0: {
                long x = sink;
                for (int i = 0; i < 20000; i++) {
                    x = x * 31 + i;
                }
                sink = x;
                break;
            }
            case 1:
                Thread.sleep(1);
                break;
            case 2:
                synchronized (LOCK) {
                    LOCK.wait(1);
                }
                break;
            case 3:
                LockSupport.parkNanos(500000);
                break;
            default:
                // Contended: several threads of this kind hold it in turn.
                synchronized (LOCK) {
                    long x = sink;
                    for (int i = 0; i < 2000; i++) {
                        x = x * 17 + i;
                    }
                    sink = x;
                }
                break;
        }
    }

    static void fail(String message, Thread thread) {
        System.out.println("STUCK: " + message);
        if (thread != null) {
            System.out.println("  " + thread.getName() + " state " + thread.getState());
            for (StackTraceElement e : thread.getStackTrace()) {
                System.out.println("    at " + e);
            }
        }
        System.out.flush();
        Runtime.getRuntime().halt(3);
    }

    /** Starts short-lived threads in waves, some of which start a child of their own. */
    static final class Churn extends Thread {
        final List<Thread> all = new ArrayList<>();

        Churn() {
            super("churn-driver");
        }

        Thread shortLived(String name, int kind, boolean withChild) {
            Thread t = new Thread(() -> {
                try {
                    Thread child = withChild ? shortLived(name + "-child", kind + 1, false) : null;
                    if (child != null) {
                        child.start();
                    }
                    for (int i = 0; i < 3; i++) {
                        work(kind);
                    }
                    if (child != null) {
                        child.join();
                    }
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                FINISHED.incrementAndGet();
            }, name);
            STARTED.incrementAndGet();
            synchronized (all) {
                all.add(t);
            }
            return t;
        }

        @Override
        public void run() {
            int n = 0;
            while (!stop) {
                List<Thread> wave = new ArrayList<>();
                for (int i = 0; i < 8; i++, n++) {
                    Thread t = shortLived("short-" + n, n, n % 3 == 0);
                    t.start();
                    wave.add(t);
                }
                // Wait for about half of them: the others overlap with the
                // next wave and end while it starts.
                for (int i = 0; i < wave.size(); i += 2) {
                    try {
                        wave.get(i).join(JOIN_BOUND_MS);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }
    }

    public static void main(String[] args) throws Exception {
        final String dir = args[0];
        final int captures = Integer.parseInt(args[1]);
        final Method capture = Class.forName("com.corvane.runtime.Core")
                .getMethod("captureSnapshot", String.class, int.class, long.class);

        Thread[] workers = new Thread[WORKERS];
        for (int w = 0; w < WORKERS; w++) {
            final int index = w;
            workers[w] = new Thread(() -> {
                try {
                    while (!stop) {
                        work(index);
                        PROGRESS.incrementAndGet(index);
                    }
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "worker-" + w);
            workers[w].start();
        }
        Churn churn = new Churn();
        churn.start();

        final AtomicInteger done = new AtomicInteger();
        Thread[] capturers = new Thread[CAPTURERS];
        for (int c = 0; c < CAPTURERS; c++) {
            final String path = dir + "/churn-" + c + ".snapshot";
            capturers[c] = new Thread(() -> {
                try {
                    for (int i = 0; i < captures; i++) {
                        Object error = capture.invoke(null, path, 0, 0L);
                        if (error != null) {
                            System.out.println("capture failed: " + error);
                            Runtime.getRuntime().halt(4);
                        }
                        done.incrementAndGet();
                        // Every worker this capture suspended must move again.
                        long[] before = new long[WORKERS];
                        for (int w = 0; w < WORKERS; w++) {
                            before[w] = PROGRESS.get(w);
                        }
                        for (int w = 0; w < WORKERS; w++) {
                            long deadline = System.nanoTime() + PROGRESS_BOUND_MS * 1000000L;
                            while (PROGRESS.get(w) == before[w]) {
                                if (System.nanoTime() > deadline) {
                                    fail("no progress after capture " + i + " for " + PROGRESS_BOUND_MS + " ms",
                                            workers[w]);
                                }
                                Thread.sleep(1);
                            }
                        }
                    }
                } catch (Exception e) {
                    System.out.println("capture threw: " + e);
                    Runtime.getRuntime().halt(4);
                }
            }, "capturer-" + c);
            capturers[c].start();
        }

        for (Thread c : capturers) {
            c.join(captures * JOIN_BOUND_MS);
            if (c.isAlive()) {
                fail("capturing thread did not finish", c);
            }
        }
        stop = true;
        churn.join(JOIN_BOUND_MS);
        if (churn.isAlive()) {
            fail("churn driver did not finish", churn);
        }
        for (Thread w : workers) {
            w.join(JOIN_BOUND_MS);
            if (w.isAlive()) {
                fail("worker did not finish", w);
            }
        }
        List<Thread> all;
        synchronized (churn.all) {
            all = new ArrayList<>(churn.all);
        }
        for (Thread t : all) {
            t.join(JOIN_BOUND_MS);
            if (t.isAlive()) {
                fail("short-lived thread did not finish", t);
            }
        }
        // Every thread of the VM, the VM's own Java threads and the agent's
        // included: none may still be suspended now that no capture runs.
        ThreadMXBean mx = ManagementFactory.getThreadMXBean();
        for (ThreadInfo info : mx.getThreadInfo(mx.getAllThreadIds())) {
            if (info != null && info.isSuspended()) {
                Thread suspended = null;
                for (Thread t : Thread.getAllStackTraces().keySet()) {
                    if (t.getId() == info.getThreadId()) {
                        suspended = t;
                    }
                }
                fail("thread still suspended after the last capture: " + info.getThreadName(), suspended);
            }
        }
        for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
            Thread t = e.getKey();
            if (t != Thread.currentThread() && !t.isDaemon() && t.isAlive()) {
                fail("thread of the program still alive", t);
            }
        }
        System.out.println("captures=" + done.get() + " started=" + STARTED.get() + " finished=" + FINISHED.get());
        if (done.get() != captures * CAPTURERS || STARTED.get() != FINISHED.get()) {
            System.out.println("counts differ");
            System.exit(5);
        }
        System.out.println("RESULT ok");
    }
}
