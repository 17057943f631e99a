import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;

/**
 * Runs under the agent and drives the snapshot natives of the agent's Core
 * class: two captures, a failing capture, the table stream over a loopback
 * connection before and after a change, refused stream requests, and the
 * JVM's own class histogram for comparison. Everything it learns goes into
 * files of the output directory; the test driver checks them with the
 * snapshot reader. Arguments: output directory, seconds of CPU work.
 */
public final class SnapshotApp {
    /** Instances of these classes are kept alive in known numbers. */
    static final class MarkerSmall {
        int value;
    }

    static final class MarkerLarge {
        long a, b, c, d;
        byte[] payload = null;
    }

    static final int SMALL_COUNT = 1234;
    static final int LARGE_COUNT = 567;
    static volatile long sink;

    static final List<Object> KEEP = new ArrayList<>();

    private static Class<?> core;

    static Object core(String name, Class<?>[] types, Object... args) throws Exception {
        Method m = core.getMethod(name, types);
        try {
            return m.invoke(null, args);
        } catch (InvocationTargetException e) {
            if (e.getCause() instanceof Exception) {
                throw (Exception) e.getCause();
            }
            throw e;
        }
    }

    static String capture(String path) throws Exception {
        return (String) core("captureSnapshot", new Class<?>[] {String.class, int.class, long.class}, path, 0, 0L);
    }

    /** The hot spot of the known workload. */
    static long burnCpu(long nanos) {
        long end = System.nanoTime() + nanos;
        long x = 0;
        while (System.nanoTime() < end) {
            for (int i = 0; i < 10000; i++) {
                x += (x * 31 + i) % 1000003;
            }
        }
        return x;
    }

    static int fdOf(SocketChannel channel) throws Exception {
        Method m = channel.getClass().getMethod("getFDVal");
        m.setAccessible(true);
        return (Integer) m.invoke(channel);
    }

    interface FdAction {
        void run(int fd) throws Exception;
    }

    /** One table-stream request over a loopback connection; the bytes received. */
    static byte[] stream(int mask, int bound, int[] stamps) throws Exception {
        return overLoopback(fd -> core("writeTables", new Class<?>[] {int.class, int.class, int.class, int[].class},
                                       fd, mask, bound, stamps));
    }

    /** A capture whose progress records go to a loopback connection; the bytes received. */
    static byte[] captureWithProgress(String path, long flags) throws Exception {
        return overLoopback(fd -> {
            Object error = core("captureSnapshot", new Class<?>[] {String.class, int.class, long.class}, path, fd,
                                flags);
            if (error != null) {
                throw new IllegalStateException("capture failed: " + error);
            }
        });
    }

    /** Runs the action with the native descriptor of a loopback connection; what the peer received. */
    static byte[] overLoopback(FdAction action) throws Exception {
        try (ServerSocketChannel server = ServerSocketChannel.open()) {
            server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
            SocketChannel client = SocketChannel.open(server.getLocalAddress());
            SocketChannel peer = server.accept();
            ByteArrayOutputStream received = new ByteArrayOutputStream();
            Thread reader = new Thread(() -> {
                ByteBuffer buffer = ByteBuffer.allocate(65536);
                try {
                    while (peer.read(buffer) >= 0) {
                        buffer.flip();
                        received.write(buffer.array(), 0, buffer.limit());
                        buffer.clear();
                    }
                } catch (IOException e) {
                    throw new RuntimeException(e);
                }
            }, "StreamReader");
            reader.start();
            try {
                action.run(fdOf(client));
            } finally {
                client.close();
                reader.join();
                peer.close();
            }
            return received.toByteArray();
        }
    }

    static String refusal(int mask, int bound, int[] stamps) {
        try {
            stream(mask, bound, stamps);
            return "accepted";
        } catch (Exception e) {
            return e.getClass().getName() + ": " + e.getMessage();
        }
    }

    /** A user table with one closed row, through the Callback natives; its id or why not. */
    static String userTable() {
        try {
            Class<?> callback = Class.forName("com.corvane.runtime.Callback");
            int table = (Integer) callback.getMethod("createUserTable", String.class)
                    .invoke(null, "E2E probe\n2\nthread\n0\nvalue\n0\n");
            int row = (Integer) callback.getMethod("createUserTableRow", int.class, int.class, int.class)
                    .invoke(null, table, -1, 0);
            callback.getMethod("setUserTableIntColumn", int.class, int.class, int.class, int.class)
                    .invoke(null, table, row, 1, 4242);
            callback.getMethod("closeUserTableRow", int.class, int.class, int.class).invoke(null, table, row, 0);
            return Integer.toString(table);
        } catch (Exception e) {
            Throwable cause = e instanceof InvocationTargetException ? e.getCause() : e;
            return "unavailable " + cause;
        }
    }

    /**
     * The first instance-count gatherings of the process, on two threads at
     * once: every loaded class is new to both, so without their own lock
     * each would give the class a row of its own.
     */
    static void concurrentFirstGatherings() throws Exception {
        java.util.concurrent.CyclicBarrier start = new java.util.concurrent.CyclicBarrier(2);
        List<Thread> threads = new ArrayList<>();
        List<Exception> failures = java.util.Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < 2; t++) {
            threads.add(new Thread(() -> {
                try {
                    start.await();
                    stream(1 << 7, 0, new int[19]);
                } catch (Exception e) {
                    failures.add(e);
                }
            }, "Gatherer-" + t));
        }
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
        if (!failures.isEmpty()) {
            throw failures.get(0);
        }
    }

    interface Call {
        Object call() throws Exception;
    }

    static String thrown(Call call) {
        try {
            call.call();
            return "none";
        } catch (Exception e) {
            return e.getClass().getName();
        }
    }

    static String histogram() throws Exception {
        String jcmd = System.getProperty("java.home") + File.separator + "bin" + File.separator + "jcmd";
        Process p = new ProcessBuilder(jcmd, Long.toString(ProcessHandle.current().pid()), "GC.class_histogram",
                                       "-all").redirectErrorStream(true).start();
        byte[] out;
        try (InputStream in = p.getInputStream()) {
            out = in.readAllBytes();
        }
        if (p.waitFor() != 0) {
            throw new IllegalStateException("jcmd failed: " + new String(out, StandardCharsets.UTF_8));
        }
        return new String(out, StandardCharsets.UTF_8);
    }

    static void write(File dir, String name, byte[] data) throws IOException {
        try (FileOutputStream out = new FileOutputStream(new File(dir, name))) {
            out.write(data);
        }
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        long seconds = args.length > 1 ? Long.parseLong(args[1]) : 2;
        core = Class.forName("com.corvane.runtime.Core");
        concurrentFirstGatherings();

        for (int i = 0; i < SMALL_COUNT; i++) {
            KEEP.add(new MarkerSmall());
        }
        for (int i = 0; i < LARGE_COUNT; i++) {
            KEEP.add(new MarkerLarge());
        }
        Thread burner = new Thread(() -> sink += burnCpu(seconds * 1_000_000_000L), "Burner");
        burner.start();
        burner.join();

        StringBuilder results = new StringBuilder();
        results.append("userTable=").append(userTable()).append('\n');
        results.append("status=").append(core("getStatus", new Class<?>[0])).append('\n');
        results.append("generation=").append(core("advanceGeneration0", new Class<?>[] {int.class, String.class},
                                                  5, "after the markers")).append('\n');
        Class<?>[] tele = {int[].class, int[].class, int[].class, int[].class};
        int[] values = new int[17];
        for (int i = 0; i < 17; i++) {
            values[i] = 100 + i;
        }
        int keySid = (Integer) core("setProperty", new Class<?>[] {String.class, String.class}, "tele.key", "k");
        core("storeTelemetryRecord", tele, new int[] {11, 12}, values, new int[] {keySid, keySid}, new int[] {7, 8});
        results.append("teleShort=").append(thrown(() -> core("storeTelemetryRecord", tele, new int[0], new int[16],
                                                              new int[0], new int[0]))).append('\n');
        results.append("propertyNegative=").append(thrown(() -> core("setPropertyByRecordIndex",
                new Class<?>[] {int.class, int.class}, -1, 3))).append('\n');
        for (int row : new int[] {0x7fffff00, Integer.MAX_VALUE, 0x7ffffeff, 1 << 20}) {
            results.append("propertyRow").append(Integer.toHexString(row)).append('=')
                   .append(thrown(() -> core("setPropertyByRecordIndex", new Class<?>[] {int.class, int.class}, row, 3)))
                   .append('\n');
        }
        results.append("capture1=").append(capture(new File(dir, "first.snapshot").getPath())).append('\n');
        results.append("capture2=").append(capture(new File(dir, "second.snapshot").getPath())).append('\n');
        results.append("captureBad=").append(capture(new File(dir, "missing/x.snapshot").getPath())).append('\n');
        write(dir, "histogram.txt", histogram().getBytes(StandardCharsets.UTF_8));
        write(dir, "progress.bin", captureWithProgress(new File(dir, "progress.snapshot").getPath(), 0));
        write(dir, "noprogress.bin", captureWithProgress(new File(dir, "noprogress.snapshot").getPath(), 0x800));

        int[] zero = new int[128];
        write(dir, "stream1.bin", stream(0x7efff, 128, zero));
        core("addSnapshotInfo", new Class<?>[] {String.class, long.class}, "between streams", 77L);
        // The stamp starts at 1 and moves on once per stream: the two
        // gatherings' streams and the first one ran at 1, 2 and 3, so a
        // reader of the first stream holds stamp 3.
        int[] seen = new int[128];
        java.util.Arrays.fill(seen, 3);
        write(dir, "stream2.bin", stream(0x7efff, 128, seen));
        int[] latest = new int[128];
        java.util.Arrays.fill(latest, Integer.MAX_VALUE);
        write(dir, "stream3.bin", stream(0x7efff, 128, latest));
        // Requests the stream cannot serve are refused, never read past the array.
        results.append("refuseBound=").append(refusal(0x7efff, 129, new int[200])).append('\n');
        results.append("refuseShort=").append(refusal(0x7efff, 128, new int[19])).append('\n');
        results.append("refuseNull=").append(refusal(0x7efff, 128, null)).append('\n');
        results.append("allocatorMask=").append(refusal(1 << 12, 0, new int[19])).append('\n');
        results.append("findSnapshot=").append(core("findSnapshot", new Class<?>[] {String.class},
                                                    "between streams")).append('\n');
        Files.write(new File(dir, "results.txt").toPath(), results.toString().getBytes(StandardCharsets.UTF_8));
        System.out.println("SnapshotApp done " + KEEP.size() + " " + sink);
    }
}
