// ASM doing the instrumentation bench_instrumentation does: ClassReader ->
// a visitor that calls a static entry method at the start of every method
// with code and a static exit method in front of every return -> ClassWriter
// with COMPUTE_FRAMES (frames recomputed, the common-superclass questions
// answered by loading classes, as ASM does by default). Warmed up first;
// prints classes/s in the form compare.sh reads.
//
//   java -cp <asm jars>:<dir> AsmTracing <dir|jar> [seconds]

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
import org.objectweb.asm.ClassVisitor;
import org.objectweb.asm.ClassWriter;
import org.objectweb.asm.MethodVisitor;
import org.objectweb.asm.Opcodes;

public class AsmTracing {
    static final String CALLBACK = "com/corvane/runtime/Callback";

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
        long sink = 0;
        int[] failed = new int[1];
        for (int i = 0; i < 2; i++) {
            sink += pass(classes, failed);
        }
        long passes = 0;
        failed[0] = 0;
        long start = System.nanoTime();
        long elapsed;
        do {
            sink += pass(classes, failed);
            passes++;
            elapsed = System.nanoTime() - start;
        } while (elapsed < seconds * 1e9);
        double s = elapsed / 1e9;
        double perSecond = classes.size() * passes / s;
        System.out.printf("ASM %s: %d classes, %.0f classes/s, %.2f us/class, %d failed per pass (sink %d)%n",
                ClassReader.class.getPackage().getImplementationVersion(), classes.size(), perSecond,
                1e6 / perSecond, failed[0] / passes, sink & 1);
    }

    private static long pass(List<byte[]> classes, int[] failed) {
        long total = 0;
        for (byte[] c : classes) {
            try {
                ClassReader reader = new ClassReader(c);
                if ((reader.getAccess() & Opcodes.ACC_INTERFACE) != 0) {
                    continue;
                }
                ClassWriter writer = new ClassWriter(reader, ClassWriter.COMPUTE_FRAMES);
                reader.accept(new Tracer(writer), ClassReader.EXPAND_FRAMES);
                total += writer.toByteArray().length;
            } catch (RuntimeException | LinkageError e) {
                failed[0]++;  // a common superclass that cannot be loaded, as in any agent using ASM
            }
        }
        return total;
    }

    static final class Tracer extends ClassVisitor {
        Tracer(ClassVisitor next) {
            super(Opcodes.ASM9, next);
        }

        @Override
        public MethodVisitor visitMethod(int access, String name, String descriptor, String signature,
                                         String[] exceptions) {
            MethodVisitor mv = super.visitMethod(access, name, descriptor, signature, exceptions);
            if ((access & (Opcodes.ACC_ABSTRACT | Opcodes.ACC_NATIVE)) != 0) {
                return mv;
            }
            return new MethodVisitor(Opcodes.ASM9, mv) {
                @Override
                public void visitCode() {
                    super.visitCode();
                    call("cvpMethodEntry");
                }

                @Override
                public void visitInsn(int opcode) {
                    if (opcode >= Opcodes.IRETURN && opcode <= Opcodes.RETURN) {
                        call("cvpMethodExit");
                    }
                    super.visitInsn(opcode);
                }

                @Override
                public void visitMaxs(int maxStack, int maxLocals) {
                    super.visitMaxs(maxStack + 2, maxLocals);
                }

                private void call(String method) {
                    super.visitIntInsn(Opcodes.SIPUSH, 1);
                    super.visitIntInsn(Opcodes.SIPUSH, 0);
                    super.visitMethodInsn(Opcodes.INVOKESTATIC, CALLBACK, method, "(SS)V", false);
                }
            };
        }
    }
}
