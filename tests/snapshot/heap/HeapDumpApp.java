import java.io.File;
import java.io.FileOutputStream;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * Runs under the agent with a known object graph and captures memory
 * snapshots through the agent's Core class; right around each capture it
 * asks the JVM for its own class histogram (all objects, no collection) and
 * writes its own heap dump (HPROF) afterwards, so that the test driver can
 * compare the agent's dump with the JVM's. Compiled with -g: the stack-root
 * check needs the local-variable table.
 *
 * Arguments: output directory, then one of
 *   fixture   the object graph, roots and statics; files fixture.snapshot,
 *             histogram-before.txt, histogram-after.txt, gc.txt, fixture.hprof
 *   loaders   classes of a dropped class loader: first.snapshot with them,
 *             second.snapshot after the loader is gone
 *   busy      a capture while other threads allocate; busy.snapshot
 *   exit      only the fixture, for the snapshot at exit
 *   alloc     under allocation recording: Tracked objects made on main, half
 *             of them dropped and collected, first.snapshot; more made on
 *             the thread "second-allocator", second.snapshot; the recording
 *             still runs at exit, which writes a memory snapshot of its own
 *   linked    small linked objects for the benchmark's memory cost (count in
 *             the second argument), kept until exit, where onexit=memory
 *             captures them
 */
public final class HeapDumpApp {
    // --- the fixture: every object that the test matches carries a unique id ---

    interface Constants {
        int ANSWER = 42;
        String GREETING = "constant-greeting";
        Object SHARED = new Node(9001);
    }

    interface More extends Constants {
        long BIG = 1L << 40;
        Object MORE_SHARED = new Node(9002);
    }

    static class Base implements Constants {
        long id;
        int shadow = 1;
        Object baseRef;
        static String baseStatic = "base-static";
        static int baseCount = 7;

        Base(long id) {
            this.id = id;
        }
    }

    static class Node extends Base implements More {
        int shadow = 2;
        boolean z;
        byte b;
        char c;
        short s;
        int i;
        float f;
        long j;
        double d;
        Node next;
        Object any;
        static Node HEAD;
        static double PI = 3.25;
        static long[] STATIC_LONGS = {5L, -6L};

        Node(long id) {
            super(id);
        }
    }

    /** Public: the loaders check makes one through another class loader. */
    public static final class Held {
        long id;

        public Held(long id) {
            this.id = id;
        }
    }

    /** Only these hold instances of Node: the counts are known. */
    static final List<Object> KEEP = new ArrayList<>();
    static final int CHAIN = 1000;
    static volatile Object sink;
    static Class<?> core;

    static void buildFixture() {
        Node a = new Node(1);
        a.z = true;
        a.b = -7;
        a.c = '\u20ac';
        a.s = -12345;
        a.i = 123456789;
        a.f = 1.5f;
        a.j = -1234567890123L;
        a.d = Math.E;
        ((Base) a).shadow = 11;
        a.shadow = 22;
        Node b = new Node(2);
        a.next = b;
        b.next = a;  // a cycle
        a.baseRef = "latin-text-\u00e9";
        b.baseRef = "utf16-text-\u65e5\u672c";
        a.any = new Object[] {b, null, a, "element-string"};
        b.any = new int[][] {{1, 2}, null, {}};
        Node c = new Node(3);
        c.any = new boolean[] {true, false, true};
        Node d = new Node(4);
        d.any = new byte[] {-1, 0, 127};
        Node e = new Node(5);
        e.any = new char[] {'a', '\u00e9', '\uffff'};
        Node f = new Node(6);
        f.any = new short[] {-32768, 32767};
        Node g = new Node(7);
        g.any = new int[] {Integer.MIN_VALUE, 0, Integer.MAX_VALUE};
        Node h = new Node(8);
        h.any = new float[] {-0.0f, Float.NaN, Float.MAX_VALUE};
        Node i = new Node(9);
        i.any = new long[] {Long.MIN_VALUE, Long.MAX_VALUE};
        Node j = new Node(10);
        j.any = new double[] {Double.MIN_VALUE, -1e300};
        Node k = new Node(11);
        k.any = new long[0];
        Node.HEAD = a;
        KEEP.add(a);
        KEEP.add(c);
        KEEP.add(d);
        KEEP.add(e);
        KEEP.add(f);
        KEEP.add(g);
        KEEP.add(h);
        KEEP.add(i);
        KEEP.add(j);
        KEEP.add(k);
        Node previous = null;
        for (int n = 0; n < CHAIN; n++) {
            Node x = new Node(100 + n);
            x.i = n;
            x.next = previous;
            previous = x;
        }
        KEEP.add(previous);
    }

    // --- objects recorded at allocation ---

    /** Made only by allocateFirst and allocateSecond: the sites are known. */
    static final class Tracked {
        final long id;

        Tracked(long id) {
            this.id = id;
        }
    }

    static final List<Tracked> TRACKED = new ArrayList<>();

    static void allocateFirst(int count) {
        for (int n = 0; n < count; n++) {
            Tracked t = new Tracked(n);
            if (n % 2 == 0) {
                TRACKED.add(t);
            }
        }
    }

    static void allocateSecond(int count) {
        for (int n = 0; n < count; n++) {
            TRACKED.add(new Tracked(1000 + n));
        }
    }

    static void alloc(String dir) throws Exception {
        // Loaded here, so that its class object is not booked to the first
        // site.
        Class.forName(Tracked.class.getName());
        allocateFirst(200);
        // The odd ones go; their tags return to the pool, for the second
        // round's objects to take again.
        for (int n = 0; n < 3; n++) {
            System.gc();
        }
        String first = capture(new File(dir, "first.snapshot").getPath());
        Thread second = new Thread(() -> allocateSecond(150), "second-allocator");
        second.start();
        second.join();
        String result = capture(new File(dir, "second.snapshot").getPath());
        write(dir, "result.txt", first + "\n" + result);
    }

    // --- a root held only by a local variable of a sleeping thread ---

    static final CountDownLatch HOLDING = new CountDownLatch(1);
    static final CountDownLatch RELEASE = new CountDownLatch(1);

    static void holdLocal(long id) throws InterruptedException {
        {
            // Shares its slot with "held" below: only the bytecode range
            // tells the two apart.
            Object early = new Held(id + 1);
            sink = early;
        }
        sink = null;
        Held held = new Held(id);
        HOLDING.countDown();
        RELEASE.await();
        sink = held;
    }

    static Thread startHolder() throws InterruptedException {
        Thread t = new Thread(() -> {
            try {
                holdLocal(4242);
            } catch (InterruptedException e) {
                // ends
            }
        }, "heap-holder");
        t.start();
        HOLDING.await();
        return t;
    }

    // --- the agent and the JVM's own views ---

    static String capture(String path) throws Exception {
        Method m = core.getMethod("captureMemorySnapshot", String.class);
        return (String) m.invoke(null, path);
    }

    static String histogram() throws Exception {
        MBeanServer server = ManagementFactory.getPlatformMBeanServer();
        return (String) server.invoke(new ObjectName("com.sun.management:type=DiagnosticCommand"), "gcClassHistogram",
                new Object[] {new String[] {"-all"}}, new String[] {String[].class.getName()});
    }

    static void hprof(String path) throws Exception {
        new File(path).delete();
        Object bean = ManagementFactory.newPlatformMXBeanProxy(ManagementFactory.getPlatformMBeanServer(),
                "com.sun.management:type=HotSpotDiagnostic",
                Class.forName("com.sun.management.HotSpotDiagnosticMXBean"));
        bean.getClass().getMethod("dumpHeap", String.class, boolean.class).invoke(bean, path, false);
    }

    static long collections() {
        long n = 0;
        for (GarbageCollectorMXBean gc : ManagementFactory.getGarbageCollectorMXBeans()) {
            n += gc.getCollectionCount();
        }
        return n;
    }

    static void write(String dir, String name, String text) throws Exception {
        try (FileOutputStream out = new FileOutputStream(new File(dir, name))) {
            out.write(text.getBytes(StandardCharsets.UTF_8));
        }
    }

    public static void main(String[] args) throws Exception {
        String dir = args[0];
        String mode = args[1];
        if (mode.equals("linked")) {
            linked(Integer.parseInt(args[2]));  // also without the agent
            return;
        }
        core = Class.forName("com.corvane.runtime.Core");
        if (mode.equals("fixture")) {
            fixture(dir);
        } else if (mode.equals("loaders")) {
            loaders(dir);
        } else if (mode.equals("busy")) {
            busy(dir);
        } else if (mode.equals("exit")) {
            buildFixture();
        } else if (mode.equals("alloc")) {
            alloc(dir);
        }
    }

    static void fixture(String dir) throws Exception {
        buildFixture();
        Thread holder = startHolder();
        // Warm up the tools once, so that the bracketing calls allocate little.
        histogram();
        System.gc();
        String before = histogram();
        long gcBefore = collections();
        String result = capture(new File(dir, "fixture.snapshot").getPath());
        String after = histogram();
        long gcAfter = collections();
        write(dir, "histogram-before.txt", before);
        write(dir, "histogram-after.txt", after);
        write(dir, "gc.txt", gcBefore + " " + gcAfter);
        write(dir, "result.txt", String.valueOf(result));
        hprof(new File(dir, "fixture.hprof").getPath());
        RELEASE.countDown();
        holder.join();
        sink = KEEP;
    }

    static void loaders(String dir) throws Exception {
        buildFixture();
        URL here = HeapDumpApp.class.getProtectionDomain().getCodeSource().getLocation();
        URLClassLoader loader = new URLClassLoader(new URL[] {here}, null);
        Class<?> loaded = loader.loadClass("HeapDumpApp$Held");
        Object instance = loaded.getDeclaredConstructor(long.class).newInstance(31337L);
        String first = capture(new File(dir, "first.snapshot").getPath());
        loaded = null;
        instance = null;
        loader.close();
        loader = null;
        for (int n = 0; n < 5; n++) {
            System.gc();
        }
        String second = capture(new File(dir, "second.snapshot").getPath());
        write(dir, "result.txt", first + "\n" + second);
    }

    static volatile boolean stop;

    static void busy(String dir) throws Exception {
        buildFixture();
        List<Thread> threads = new ArrayList<>();
        long[] made = new long[4];
        for (int t = 0; t < 4; t++) {
            final int slot = t;
            Thread thread = new Thread(() -> {
                List<Object> mine = new ArrayList<>();
                while (!stop) {
                    mine.add(new long[8]);
                    if (mine.size() > 10000) {
                        mine.clear();
                    }
                    // A bounded rate: the garbage, which the dump holds
                    // too, stays small enough for the reader to go through.
                    if (++made[slot] % 100 == 0) {
                        java.util.concurrent.locks.LockSupport.parkNanos(100000);
                    }
                }
            }, "allocator-" + t);
            thread.start();
            threads.add(thread);
        }
        Thread.sleep(200);
        String result = capture(new File(dir, "busy.snapshot").getPath());
        long progressBefore = made[0] + made[1] + made[2] + made[3];
        Thread.sleep(200);
        long progressAfter = made[0] + made[1] + made[2] + made[3];
        stop = true;
        for (Thread thread : threads) {
            thread.join();
        }
        write(dir, "result.txt", result + "\n" + (progressAfter > progressBefore));
    }

    /** The smallest object that holds a reference: a header, an int and the reference. */
    static final class Link {
        Link next;
        int value;
    }

    static void linked(int count) {
        Link head = null;
        for (int n = 0; n < count; n++) {
            Link link = new Link();
            link.next = head;
            link.value = n;
            head = link;
        }
        sink = head;
        System.gc();
    }
}
