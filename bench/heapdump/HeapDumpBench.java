import java.io.File;
import java.lang.management.ManagementFactory;

/**
 * One memory snapshot of a large heap, taken one of three ways and timed
 * from Java (rounds.py runs each way in a JVM of its own):
 *
 *   agent  Core.captureMemorySnapshot (-agentpath:libcvpagent.so)
 *   floor  the reference agent's floorDump (-agentpath:libheapfloor.so,
 *          HeapFloorAgent.cpp): only the JVMTI work of a dump
 *   hprof  the JVM's own heap dump, every object (no collection first)
 *
 * The heap: COUNT nodes with eleven primitive fields and three references
 * each, chained and held by one array. Prints one line:
 * "ms=<wall> cpuMs=<process CPU> bytes=<file> pid=<pid> result=<null|error>".
 *
 * Arguments: kind count file
 */
public final class HeapDumpBench {
    static class Base {
        long id;
        int shadow = 1;
        Object baseRef;

        Base(long id) {
            this.id = id;
        }
    }

    static final class Node extends Base {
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

        Node(long id) {
            super(id);
        }
    }

    static volatile Object sink;

    static native String floorDump(String path);

    static long cpuNs() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
                .getProcessCpuTime();
    }

    static String agentDump(String path) throws Exception {
        return (String) Class.forName("com.corvane.runtime.Core").getMethod("captureMemorySnapshot", String.class)
                .invoke(null, path);
    }

    static String hprof(String path) throws Exception {
        Object bean = ManagementFactory.newPlatformMXBeanProxy(ManagementFactory.getPlatformMBeanServer(),
                "com.sun.management:type=HotSpotDiagnostic",
                Class.forName("com.sun.management.HotSpotDiagnosticMXBean"));
        bean.getClass().getMethod("dumpHeap", String.class, boolean.class).invoke(bean, path, false);
        return null;
    }

    public static void main(String[] args) throws Exception {
        String kind = args[0];
        int count = Integer.parseInt(args[1]);
        File file = new File(args[2]);
        file.delete();
        Node[] all = new Node[count];
        for (int n = 0; n < count; n++) {
            Node x = new Node(n);
            x.i = n;
            x.j = n;
            x.d = n;
            x.next = n > 0 ? all[n - 1] : null;
            all[n] = x;
        }
        sink = all;
        System.gc();
        Thread.sleep(200);
        long c0 = cpuNs();
        long t0 = System.nanoTime();
        String result;
        switch (kind) {
            case "agent":
                result = agentDump(file.getPath());
                break;
            case "floor":
                result = floorDump(file.getPath());
                break;
            case "hprof":
                result = hprof(file.getPath());
                break;
            default:
                throw new IllegalArgumentException(kind);
        }
        long t1 = System.nanoTime();
        long c1 = cpuNs();
        System.out.println("ms=" + (t1 - t0) / 1000000 + " cpuMs=" + (c1 - c0) / 1000000 + " bytes=" + file.length()
                + " pid=" + ProcessHandle.current().pid() + " result=" + result);
        file.delete();
        sink = all;
    }
}
