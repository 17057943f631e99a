import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.management.ClassLoadingMXBean;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Paths;
import javax.management.ObjectName;

/**
 * Class churn as an application server or a dynamic language makes it: in
 * rounds, classes with names never seen before are defined through fresh
 * class loaders (one loader each), each class is instantiated and run twice
 * (its run method calls four static methods, each allocating an object),
 * then every loader is dropped and System.gc() unloads the round's classes.
 *
 * Prints one line per fifth of the rounds: "fifth F MS RSS_KB NMT_KB
 * UNLOADED", the wall time of the fifth's rounds, then, after a collection at
 * the fifth's end, the process's resident memory, what the JVM's native memory
 * tracking counts as committed (0 without -XX:NativeMemoryTracking) and the
 * classes unloaded so far. The last line is "done EPOCH_MS", printed just
 * before main returns, so that a driver can time the exit.
 *
 * Arguments: rounds, classes per round, and optionally "capture" followed by
 * round numbers: the rounds then run on a thread of their own, and when that
 * thread has finished one of the named rounds, the main thread takes a
 * performance snapshot through the agent while the rounds go on. For each
 * capture it prints "capture ROUND UNLOADED CAPTURE_MS STALL_MS", the
 * capture's time and the longest time the defining thread went without
 * defining a class while the capture ran, and at the end "stall NORMAL_MS",
 * the longest such gap of the rounds outside captures (collections
 * included).
 */
public final class ClassChurn {
    static final int METHODS = 4;
    static volatile long sink;

    // Written by the defining thread, read by the capturing thread.
    static volatile int roundsDone;
    static volatile long captureStart = Long.MAX_VALUE;
    static volatile long captureEnd = Long.MAX_VALUE;
    static volatile long stallInCapture;
    static long stallOutside;

    public static void main(String[] args) throws Exception {
        final int rounds = Integer.parseInt(args[0]);
        final int perRound = Integer.parseInt(args[1]);
        if (args.length > 2 && args[2].equals("capture")) {
            capture(rounds, perRound, args);
        } else {
            runRounds(rounds, perRound);
        }
        System.out.println("done " + System.currentTimeMillis());
        System.out.flush();
    }

    static void runRounds(int rounds, int perRound) throws Exception {
        int fifth = Math.max(1, rounds / 5);
        long fifthNs = 0;
        for (int r = 0; r < rounds; r++) {
            long begin = System.nanoTime();
            round(r, perRound);
            fifthNs += System.nanoTime() - begin;
            roundsDone = r + 1;
            if ((r + 1) % fifth == 0 && (r + 1) / fifth <= 5) {
                System.gc();
                System.out.println("fifth " + (r + 1) / fifth + " " + fifthNs / 1000000 + " " + memory());
                fifthNs = 0;
            }
        }
    }

    static void round(int r, int perRound) throws Exception {
        long previous = System.nanoTime();
        for (int c = 0; c < perRound; c++) {
            String name = "churn/R" + r + "C" + c;
            Class<?> k = new Loader().define(name.replace('/', '.'), classBytes(name));
            for (int run = 0; run < 2; run++) {
                ((Runnable) k.getDeclaredConstructor().newInstance()).run();
            }
            previous = noteGap(previous);
        }
        System.gc();
        noteGap(previous);
    }

    static long noteGap(long previous) {
        long now = System.nanoTime();
        long gap = now - previous;
        if (previous < captureEnd && now > captureStart) {
            stallInCapture = Math.max(stallInCapture, gap);
        } else {
            stallOutside = Math.max(stallOutside, gap);
        }
        return now;
    }

    static void capture(int rounds, int perRound, String[] args) throws Exception {
        Method capture = Class.forName("com.corvane.runtime.Core").getMethod("capturePerformanceSnapshot", String.class);
        String dir = Files.createTempDirectory("churn").toString();
        Thread definer = new Thread(() -> {
            try {
                runRounds(rounds, perRound);
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        }, "definer");
        definer.start();
        for (int i = 3; i < args.length; i++) {
            int after = Integer.parseInt(args[i]);
            while (roundsDone < after && definer.isAlive()) {
                Thread.sleep(1);
            }
            // Into the next round, when the defining thread is at work again.
            Thread.sleep(20);
            long unloaded = classLoading().getUnloadedClassCount();
            String path = dir + "/capture" + after + ".snapshot";
            stallInCapture = 0;
            captureStart = System.nanoTime();
            Object error = capture.invoke(null, path);
            captureEnd = System.nanoTime();
            Thread.sleep(50);  // lets the definer note the gap that spans the capture's end
            if (error != null) {
                throw new IllegalStateException("capture failed: " + error);
            }
            System.out.println("capture " + after + " " + unloaded + " " + (captureEnd - captureStart) / 1000000 + " "
                    + stallInCapture / 1000000);
            Files.deleteIfExists(Paths.get(path));
            captureStart = Long.MAX_VALUE;
            captureEnd = Long.MAX_VALUE;
        }
        definer.join();
        Files.deleteIfExists(Paths.get(dir));
        System.out.println("stall " + stallOutside / 1000000);
    }

    static ClassLoadingMXBean classLoading() {
        return ManagementFactory.getClassLoadingMXBean();
    }

    static String memory() throws Exception {
        long rss = 0;
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                rss = Long.parseLong(line.replaceAll("[^0-9]", ""));
            }
        }
        long nmt = 0;
        try {
            String summary = (String) ManagementFactory.getPlatformMBeanServer().invoke(
                    new ObjectName("com.sun.management:type=DiagnosticCommand"), "vmNativeMemory",
                    new Object[] {new String[] {"summary"}}, new String[] {String[].class.getName()});
            for (String line : summary.split("\n")) {
                if (line.startsWith("Total:")) {
                    String committed = line.substring(line.indexOf("committed=") + 10);
                    nmt = Long.parseLong(committed.replaceAll("KB.*", "").trim());
                }
            }
        } catch (Exception e) {
            nmt = 0;  // no native memory tracking in this VM
        }
        return rss + " " + nmt + " " + classLoading().getUnloadedClassCount();
    }

    static final class Loader extends ClassLoader {
        Loader() {
            super(ClassChurn.class.getClassLoader());
        }

        Class<?> define(String name, byte[] bytes) {
            return defineClass(name, bytes, 0, bytes.length);
        }
    }

    /**
     * A class NAME implementing Runnable: a constructor, run() calling
     * m1(1)..m4 in a chain, and static int mI(int) that allocate an Object
     * and return x * 31 + I. Version 50, no branches: no stack map frames.
     */
    static byte[] classBytes(String name) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream(600);
        DataOutputStream out = new DataOutputStream(bytes);
        out.writeInt(0xCAFEBABE);
        out.writeShort(0);
        out.writeShort(50);
        out.writeShort(22 + METHODS);         // constant pool count: entries 1 to 21 + 2 * METHODS
        utf8(out, name);                      // 1
        ref(out, 7, 1);                       // 2 this class
        utf8(out, "java/lang/Object");        // 3
        ref(out, 7, 3);                       // 4
        utf8(out, "java/lang/Runnable");      // 5
        ref(out, 7, 5);                       // 6
        utf8(out, "<init>");                  // 7
        utf8(out, "()V");                     // 8
        pair(out, 12, 7, 8);                  // 9
        pair(out, 10, 4, 9);                  // 10 Object.<init>
        utf8(out, "run");                     // 11
        utf8(out, "Code");                    // 12
        for (int i = 1; i <= METHODS; i++) {
            utf8(out, "m" + i);               // 13..16
        }
        utf8(out, "(I)I");                    // 17
        for (int i = 1; i <= METHODS; i++) {
            pair(out, 12, 12 + i, 17);        // 18..21
        }
        for (int i = 1; i <= METHODS; i++) {
            pair(out, 10, 2, 17 + i);         // 22..25
        }
        out.writeShort(0x0031);               // public final super
        out.writeShort(2);
        out.writeShort(4);
        out.writeShort(1);
        out.writeShort(6);
        out.writeShort(0);                    // fields
        out.writeShort(2 + METHODS);
        method(out, 0x0001, 7, 8, 1, 1, new byte[] {0x2a, (byte) 0xb7, 0, 10, (byte) 0xb1});
        ByteArrayOutputStream run = new ByteArrayOutputStream();
        run.write(0x04);                      // iconst_1
        for (int i = 1; i <= METHODS; i++) {
            run.write(new byte[] {(byte) 0xb8, 0, (byte) (21 + i)});  // invokestatic mI
        }
        run.write(new byte[] {0x57, (byte) 0xb1});                     // pop, return
        method(out, 0x0001, 11, 8, 1, 1, run.toByteArray());
        for (int i = 1; i <= METHODS; i++) {
            method(out, 0x0009, 12 + i, 17, 2, 1, new byte[] {
                (byte) 0xbb, 0, 4, 0x59, (byte) 0xb7, 0, 10, 0x57,   // new Object, dup, <init>, pop
                0x1a, 0x10, 31, 0x68, 0x10, (byte) i, 0x60, (byte) 0xac});  // x * 31 + i
        }
        out.writeShort(0);                    // class attributes
        out.flush();
        return bytes.toByteArray();
    }

    static void utf8(DataOutputStream out, String text) throws IOException {
        out.writeByte(1);
        out.writeUTF(text);
    }

    static void ref(DataOutputStream out, int tag, int index) throws IOException {
        out.writeByte(tag);
        out.writeShort(index);
    }

    static void pair(DataOutputStream out, int tag, int first, int second) throws IOException {
        out.writeByte(tag);
        out.writeShort(first);
        out.writeShort(second);
    }

    static void method(DataOutputStream out, int access, int name, int descriptor, int maxStack, int maxLocals,
                       byte[] code) throws IOException {
        out.writeShort(access);
        out.writeShort(name);
        out.writeShort(descriptor);
        out.writeShort(1);
        out.writeShort(12);                   // "Code"
        out.writeInt(12 + code.length);
        out.writeShort(maxStack);
        out.writeShort(maxLocals);
        out.writeInt(code.length);
        out.write(code);
        out.writeShort(0);                    // exception table
        out.writeShort(0);                    // attributes
    }
}
