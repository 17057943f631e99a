import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Starts many short-lived threads and reports the process's resident size
 * and the VM's own native memory (NMT summary, when the VM runs with
 * -XX:NativeMemoryTracking=summary) after a warm-up and at checkpoints.
 * Every thread spins for about the given microseconds, so that a sampler
 * sees some of them alive. Arguments: threads after the warm-up, threads
 * running at once, spin microseconds per thread.
 */
public final class ThreadChurn {
    static volatile long sink;

    public static void main(String[] args) throws Exception {
        int total = Integer.parseInt(args[0]);
        int parallel = Integer.parseInt(args[1]);
        long spinNs = Long.parseLong(args[2]) * 1000;
        int warmUp = total / 10;
        run(warmUp, parallel, spinNs);
        report(0);
        int step = total / 4;
        for (int done = 0; done < total; done += step) {
            run(step, parallel, spinNs);
            report(done + step);
        }
    }

    static void run(int count, int parallel, long spinNs) throws InterruptedException {
        Thread[] batch = new Thread[parallel];
        for (int started = 0; started < count; started += parallel) {
            for (int i = 0; i < parallel; i++) {
                batch[i] = new Thread(() -> {
                    long end = System.nanoTime() + spinNs;
                    long x = 0;
                    while (System.nanoTime() < end) {
                        x++;
                    }
                    sink += x;
                }, "churn-" + (started + i));
                batch[i].start();
            }
            for (Thread t : batch) {
                t.join();
            }
        }
    }

    static void report(int threads) throws IOException, InterruptedException {
        System.gc();
        long rss = 0;
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                rss = Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        StringBuilder out = new StringBuilder("threads=" + threads + " rss_kb=" + rss);
        for (Map.Entry<String, Long> e : nmt().entrySet()) {
            out.append(' ').append(e.getKey()).append('=').append(e.getValue());
        }
        System.out.println(out);
    }

    /** Committed KB per NMT category ("total" first), empty without NMT. */
    static Map<String, Long> nmt() throws IOException, InterruptedException {
        Map<String, Long> committed = new LinkedHashMap<>();
        String jcmd = Paths.get(System.getProperty("java.home"), "bin", "jcmd").toString();
        Process p = new ProcessBuilder(jcmd, Long.toString(ProcessHandle.current().pid()), "VM.native_memory",
                                       "summary").redirectErrorStream(true).start();
        try (BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream()))) {
            String line;
            while ((line = r.readLine()) != null) {
                line = line.trim();
                java.util.regex.Matcher m = java.util.regex.Pattern
                    .compile("^(?:-\\s*)?([A-Za-z][A-Za-z ]*?)\\s*\\(reserved=\\d+KB, committed=(\\d+)KB\\)").matcher(line);
                if (m.find()) {
                    committed.put(m.group(1).trim().replace(' ', '_'), Long.parseLong(m.group(2)));
                }
            }
        }
        p.waitFor();
        return committed;
    }
}
