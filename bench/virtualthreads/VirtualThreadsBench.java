import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.management.ManagementFactory;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Virtual-thread workloads for bench/virtualthreads/run.sh (Java 21 or
 * later).
 *
 * churn THREADS: THREADS short virtual threads, 1000 at a time, each
 * spinning 20 us, yielding its carrier once (an unmount and a mount) and
 * ending. Prints each fifth's wall time and, after a collection, the
 * process's resident memory; at the end the process's CPU time.
 *
 * alive THREADS SECONDS: THREADS virtual threads alive at once, each
 * sleeping a second at a time, beside 4 virtual threads that do a fixed
 * amount of work; prints the work's wall time and, when the agent's sampler
 * thread is there, its CPU time (its scheduler statistics); then the
 * process's CPU time.
 *
 * parked THREADS: after a warm-up, THREADS virtual threads started and left
 * parked (on a latch); prints the process's resident memory and the VM's
 * native memory by category (Native Memory Tracking summary, committed KB;
 * the JVM runs with -XX:NativeMemoryTracking=summary) before they start
 * and once all of them are parked.
 */
public final class VirtualThreadsBench {
    static volatile long sink;
    static volatile boolean stop;

    public static void main(String[] args) throws Exception {
        if (args[0].equals("churn")) {
            churn(Integer.parseInt(args[1]));
        } else if (args[0].equals("parked")) {
            parked(Integer.parseInt(args[1]));
        } else {
            alive(Integer.parseInt(args[1]), Integer.parseInt(args[2]));
        }
    }

    static void churn(int total) throws Exception {
        int fifth = total / 5;
        Thread[] batch = new Thread[1000];
        for (int f = 1; f <= 5; f++) {
            long begin = System.nanoTime();
            for (int done = 0; done < fifth; done += batch.length) {
                for (int i = 0; i < batch.length; i++) {
                    batch[i] = Thread.ofVirtual().start(VirtualThreadsBench::request);
                }
                for (Thread t : batch) {
                    t.join();
                }
            }
            long ms = (System.nanoTime() - begin) / 1000000;
            System.gc();
            System.out.println("fifth " + f + " " + ms + " rssKiB " + rssKiB());
        }
        System.out.println("cpuMs " + processCpuMs());
    }

    static long processCpuMs() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
                .getProcessCpuTime() / 1000000;
    }

    static void request() {
        long end = System.nanoTime() + 20_000;
        long x = 0;
        while (System.nanoTime() < end) {
            x++;
        }
        Thread.yield();
        sink += x;
    }

    static void alive(int sleepers, int seconds) throws Exception {
        List<Thread> parked = new ArrayList<>();
        for (int i = 0; i < sleepers; i++) {
            parked.add(Thread.ofVirtual().start(() -> {
                while (!stop) {
                    try {
                        Thread.sleep(1000);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }));
        }
        long begin = System.nanoTime();
        long deadline = begin + seconds * 1_000_000_000L;
        int rounds = 0;
        while (System.nanoTime() < deadline) {
            Thread[] workers = new Thread[4];
            for (int i = 0; i < workers.length; i++) {
                workers[i] = Thread.ofVirtual().start(VirtualThreadsBench::work);
            }
            for (Thread t : workers) {
                t.join();
            }
            rounds++;
        }
        long ms = (System.nanoTime() - begin) / 1000000;
        stop = true;
        long samplerNs = samplerCpuNs();
        System.out.println("alive " + sleepers + " rounds " + rounds + " ms " + ms + " msPerRound "
                + String.format("%.2f", ms / (double) rounds) + " samplerCpuUs " + samplerNs / 1000
                + " cpuMs " + processCpuMs());
        for (Thread t : parked) {
            t.interrupt();
        }
    }

    static void work() {
        long x = 0;
        for (int k = 0; k < 20_000_000; k++) {
            x = x * 31 + k;
        }
        sink += x;
    }

    /**
     * The agent's sampler thread is hidden from Java; the system knows it by
     * its name, cut to 15 characters. -1000 without it.
     */
    static long samplerCpuNs() throws Exception {
        try (DirectoryStream<Path> tasks = Files.newDirectoryStream(Paths.get("/proc/self/task"))) {
            for (Path task : tasks) {
                try {
                    if (Files.readString(task.resolve("comm")).trim().equals("CVPAgent-CPUSam")) {
                        return Long.parseLong(Files.readString(task.resolve("schedstat")).split(" ")[0]);
                    }
                } catch (java.io.IOException e) {
                    // the thread has ended meanwhile
                }
            }
        }
        return -1000;
    }

    static void parked(int count) throws Exception {
        CountDownLatch warm = new CountDownLatch(1);
        List<Thread> warmUp = new ArrayList<>();
        for (int i = 0; i < 1000; i++) {
            warmUp.add(Thread.ofVirtual().start(() -> await(warm)));
        }
        warm.countDown();
        for (Thread t : warmUp) {
            t.join();
        }
        report("before");
        CountDownLatch release = new CountDownLatch(1);
        CountDownLatch started = new CountDownLatch(count);
        List<Thread> parked = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            parked.add(Thread.ofVirtual().start(() -> {
                started.countDown();
                await(release);
            }));
        }
        started.await();
        Thread.sleep(500);  // until the last ones are parked
        report("parked");
        release.countDown();
        for (Thread t : parked) {
            t.join();
        }
    }

    static void await(CountDownLatch latch) {
        try {
            latch.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void report(String when) throws Exception {
        System.gc();
        StringBuilder out = new StringBuilder(when + " rssKiB=" + rssKiB());
        String jcmd = Paths.get(System.getProperty("java.home"), "bin", "jcmd").toString();
        Process p = new ProcessBuilder(jcmd, Long.toString(ProcessHandle.current().pid()), "VM.native_memory",
                                       "summary").redirectErrorStream(true).start();
        Pattern category = Pattern.compile("^(?:-\\s*)?([A-Za-z][A-Za-z ]*?)\\s*\\(reserved=\\d+KB, committed=(\\d+)KB\\)");
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream()))) {
            String line;
            while ((line = r.readLine()) != null) {
                Matcher m = category.matcher(line.trim());
                if (m.find()) {
                    out.append(' ').append(m.group(1).trim().replace(' ', '_')).append('=').append(m.group(2));
                }
            }
        }
        p.waitFor();
        System.out.println(out);
    }

    static long rssKiB() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        return -1;
    }
}
