import java.io.File;
import java.io.FileInputStream;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.StandardSocketOptions;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.concurrent.atomic.AtomicReference;

/**
 * Runs under the agent and meets the hostile and unlucky cases of its I/O:
 * a front end that stops reading the table stream while the application
 * loads classes, a progress receiver that reads nothing during a capture,
 * snapshot paths where a link, a FIFO, a device or a directory stands, and
 * (under the driver's file-size limit) a capture that cannot be written whole. Each
 * blocking step runs on its own thread with a safety bound; when the bound
 * passes, the program frees the step itself and reports "stuck". Prints
 * key=value lines. Arguments: output directory.
 */
public final class HostileIoApp {
    /** Defined again and again through fresh class loaders. */
    public static final class Loaded {
        public int value = 42;
    }

    /** Far above any bound the driver judges by: only a program that hangs reaches it. */
    static final long SAFETY_BOUND_MS = 120_000;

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

    static String capture(String path, int progressFd) throws Exception {
        return (String) core("captureSnapshot", new Class<?>[] {String.class, int.class, long.class}, path,
                             progressFd, 0L);
    }

    static int fdOf(SocketChannel channel) throws Exception {
        Method m = channel.getClass().getMethod("getFDVal");
        m.setAccessible(true);
        return (Integer) m.invoke(channel);
    }

    static final class Loader extends ClassLoader {
        Loader() {
            super(null);
        }

        Class<?> define(String name, byte[] bytes) {
            return defineClass(name, bytes, 0, bytes.length);
        }
    }

    interface Step {
        String run() throws Exception;
    }

    /** Runs step on a thread; its answer and time, or "stuck" after the bound (then release frees it). */
    static String bounded(String name, Step step, Runnable release) throws Exception {
        AtomicReference<String> answer = new AtomicReference<>("none");
        Thread t = new Thread(() -> {
            try {
                answer.set(String.valueOf(step.run()));
            } catch (Exception e) {
                answer.set(e.getClass().getName() + ": " + e.getMessage());
            }
        }, name);
        long start = System.nanoTime();
        t.start();
        t.join(SAFETY_BOUND_MS);
        long ms = (System.nanoTime() - start) / 1_000_000;
        if (t.isAlive()) {
            release.run();
            t.join();
            return "stuck after " + ms + " ms";
        }
        return ms + " ms: " + answer.get();
    }

    static void print(String key, String value) {
        System.out.println(key + "=" + value.replace('\n', ' '));
    }

    /** A front end that stops reading the stream while another thread loads classes. */
    static void stalledStream() throws Exception {
        // Enough rows that the stream cannot fit into the small socket buffers.
        String filler = "x".repeat(500);
        for (int i = 0; i < 4000; i++) {
            core("setProperty", new Class<?>[] {String.class, String.class}, "hostile.filler." + i, filler + i);
        }
        byte[] classBytes;
        try (InputStream in = HostileIoApp.class.getResourceAsStream("HostileIoApp$Loaded.class")) {
            classBytes = in.readAllBytes();
        }
        try (ServerSocketChannel server = ServerSocketChannel.open()) {
            server.setOption(StandardSocketOptions.SO_RCVBUF, 4096);
            server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
            SocketChannel client = SocketChannel.open();
            client.setOption(StandardSocketOptions.SO_SNDBUF, 4096);
            client.connect(server.getLocalAddress());
            SocketChannel peer = server.accept();  // never read
            Runnable freeTheStream = () -> {
                try {
                    peer.close();
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
            };
            AtomicReference<String> stream = new AtomicReference<>();
            Thread streamer = new Thread(() -> {
                try {
                    stream.set(bounded("Streamer", () -> {
                        core("writeTables", new Class<?>[] {int.class, int.class, int.class, int[].class},
                             fdOf(client), 0x7efff, 128, new int[128]);
                        return "sent";
                    }, freeTheStream));
                } catch (Exception e) {
                    stream.set("failed " + e);
                }
            });
            streamer.start();
            // Give the stream time to fill the buffers and block.
            Thread.sleep(1000);
            print("load", bounded("ClassLoading", () -> {
                for (int i = 0; i < 50; i++) {
                    Class<?> c = new Loader().define("HostileIoApp$Loaded", classBytes);
                    if (c.getDeclaredConstructor().newInstance() == null) {
                        return "no instance";
                    }
                }
                return "loaded 50";
            }, freeTheStream));
            streamer.join();
            print("stream", stream.get());
            client.close();
            peer.close();
        }
    }

    /** A capture whose progress receiver has full buffers and reads nothing. */
    static void stalledProgress(File dir) throws Exception {
        try (ServerSocketChannel server = ServerSocketChannel.open()) {
            server.setOption(StandardSocketOptions.SO_RCVBUF, 4096);
            server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
            SocketChannel client = SocketChannel.open();
            client.setOption(StandardSocketOptions.SO_SNDBUF, 4096);
            client.connect(server.getLocalAddress());
            SocketChannel peer = server.accept();
            client.configureBlocking(false);
            ByteBuffer junk = ByteBuffer.allocate(65536);
            long stalledAfter = System.nanoTime() + 2_000_000_000L;
            while (System.nanoTime() < stalledAfter) {
                junk.clear();
                if (client.write(junk) == 0) {
                    Thread.sleep(10);
                }
            }
            client.configureBlocking(true);
            // The capture stops every other thread, the bound's own included;
            // only the driver's time limit ends a capture that hangs here.
            print("progress", bounded("ProgressCapture",
                                      () -> capture(new File(dir, "progress.snapshot").getPath(), fdOf(client)),
                                      () -> { }));
            client.close();
            peer.close();
        }
    }

    /** Runs a program that makes a node; false (printed as key=skipped: why) when it cannot. */
    static boolean makeNode(String key, String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        if (p.waitFor() != 0) {
            print(key, "skipped: " + String.join(" ", command) + ": " + output);
            return false;
        }
        return true;
    }

    static String captureBy(String method, File path) throws Exception {
        return (String) core(method, new Class<?>[] {String.class}, path.getPath());
    }

    /**
     * Paths where something other than a file stands, each through another of
     * the public captures: each must be refused at once and left as it was.
     */
    static void plantedPaths(File dir) throws Exception {
        File victim = new File(dir, "victim.txt");
        Files.write(victim.toPath(), "precious".getBytes(StandardCharsets.UTF_8));
        File link = new File(dir, "linked.snapshot");
        Files.createSymbolicLink(link.toPath(), victim.toPath());
        print("symlink", bounded("LinkCapture", () -> capture(link.getPath(), 0), () -> { }));

        File fifo = new File(dir, "fifo.snapshot");
        if (!makeNode("fifo", "mkfifo", "-m", "640", fifo.getPath())) {
            throw new IllegalStateException("mkfifo failed");
        }
        print("fifo", bounded("FifoCapture", () -> captureBy("captureMemorySnapshot", fifo), () -> {
            // A reader lets a writer that opened the FIFO go on.
            try (FileInputStream in = new FileInputStream(fifo)) {
                in.readAllBytes();
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        }));

        // The null device's numbers: a write through it would vanish unseen.
        File device = new File(dir, "device.snapshot");
        if (makeNode("device", "mknod", "-m", "600", device.getPath(), "c", "1", "3")) {
            print("device", bounded("DeviceCapture", () -> captureBy("capturePerformanceSnapshot", device), () -> { }));
        }

        File directory = new File(dir, "directory.snapshot");
        if (!directory.mkdir()) {
            throw new IllegalStateException("mkdir failed");
        }
        print("directory", bounded("DirectoryCapture", () -> capture(directory.getPath(), 0), () -> { }));
    }

    /** Under the driver's file-size limit: a snapshot that cannot be written whole. */
    static void tooLarge(File dir, int megabytes) throws Exception {
        File target = new File(dir, "toolarge.snapshot");
        Files.write(target.toPath(), "OLD SNAPSHOT".getBytes(StandardCharsets.UTF_8));
        String filler = "y".repeat(1000);
        for (int i = 0; i < megabytes * 1000; i++) {
            core("setProperty", new Class<?>[] {String.class, String.class}, "hostile.large." + i, filler + i);
        }
        print("toolarge", bounded("LargeCapture", () -> capture(target.getPath(), 0), () -> { }));
    }

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        int megabytes = Integer.parseInt(args[1]);
        core = Class.forName("com.corvane.runtime.Core");
        stalledStream();
        stalledProgress(dir);
        plantedPaths(dir);
        tooLarge(dir, megabytes);
        System.out.println("HostileIoApp done");
    }
}
