import java.lang.management.ManagementFactory;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

/**
 * A long-running, exception-heavy program: javac (through javax.tools, in
 * this JVM) compiling the same sources ROUNDS times, each round into a
 * directory of its own. javac throws and catches exceptions by the ten
 * thousand in a round (completion failures, method-check failures).
 * Prints each round's wall and process CPU time, and the CPU time of the
 * thread that runs javac (this one).
 *
 * Usage: JavacLoop ROUNDS OUT_DIR JAVAC_ARGS...
 * Prints: round=N wallMs=W cpuMs=C threadCpuMs=T status=S
 */
public final class JavacLoop {
    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        String out = args[1];
        String[] javacArgs = new String[args.length - 2 + 2];
        System.arraycopy(args, 2, javacArgs, 2, args.length - 2);
        JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
        com.sun.management.OperatingSystemMXBean os =
            (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        for (int r = 1; r <= rounds; r++) {
            javacArgs[0] = "-d";
            javacArgs[1] = out + "/round" + r;
            long wall = System.nanoTime();
            long cpu = os.getProcessCpuTime();
            long threadCpu = ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime();
            int status = compiler.run(null, null, null, javacArgs);
            System.out.println("round=" + r + " wallMs=" + (System.nanoTime() - wall) / 1_000_000 + " cpuMs="
                + (os.getProcessCpuTime() - cpu) / 1_000_000 + " threadCpuMs="
                + (ManagementFactory.getThreadMXBean().getCurrentThreadCpuTime() - threadCpu) / 1_000_000
                + " status=" + status);
        }
    }
}
