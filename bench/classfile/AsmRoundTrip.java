// ASM's round trip (ClassReader -> ClassWriter, no shared constant pool, no
// frame recomputation) over the same class files as bench_classfile, warmed
// up first. Prints classes/s and MB/s in the form compare.sh reads.
//
//   java -cp /usr/share/java/asm.jar:<dir> AsmRoundTrip <dir|jar> [seconds]

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.stream.Stream;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import org.objectweb.asm.ClassReader;
import org.objectweb.asm.ClassWriter;

public class AsmRoundTrip {
    public static void main(String[] args) throws IOException {
        List<byte[]> classes = new ArrayList<>();
        Path root = Paths.get(args[0]);
        double seconds = args.length > 1 ? Double.parseDouble(args[1]) : 5;
        if (Files.isDirectory(root)) {
            try (Stream<Path> files = Files.walk(root)) {
                for (Path p : (Iterable<Path>) files.filter(f -> f.toString().endsWith(".class")).sorted()::iterator) {
                    classes.add(Files.readAllBytes(p));
                }
            }
        } else {
            try (ZipFile zip = new ZipFile(root.toFile())) {
                for (Enumeration<? extends ZipEntry> e = zip.entries(); e.hasMoreElements();) {
                    ZipEntry entry = e.nextElement();
                    if (entry.getName().endsWith(".class")) {
                        try (InputStream in = zip.getInputStream(entry)) {
                            classes.add(in.readAllBytes());
                        }
                    }
                }
            }
        }
        long bytes = 0;
        for (byte[] c : classes) {
            bytes += c.length;
        }
        long sink = 0;
        for (int i = 0; i < 5; i++) {
            sink += pass(classes);
        }
        long passes = 0;
        long start = System.nanoTime();
        long elapsed;
        do {
            sink += pass(classes);
            passes++;
            elapsed = System.nanoTime() - start;
        } while (elapsed < seconds * 1e9);
        double s = elapsed / 1e9;
        double perSecond = classes.size() * passes / s;
        System.out.printf("ASM %s: %d classes, %.0f classes/s, %.1f MB/s, %.2f us/class (sink %d)%n",
                ClassReader.class.getPackage().getImplementationVersion(), classes.size(), perSecond,
                bytes * passes / s / (1024 * 1024), 1e6 / perSecond, sink & 1);
    }

    private static long pass(List<byte[]> classes) {
        long total = 0;
        for (byte[] c : classes) {
            ClassReader reader = new ClassReader(c);
            ClassWriter writer = new ClassWriter(0);
            reader.accept(writer, 0);
            total += writer.toByteArray().length;
        }
        return total;
    }
}
