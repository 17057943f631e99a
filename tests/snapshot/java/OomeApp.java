import java.util.ArrayList;
import java.util.List;

/**
 * Runs out of heap once so that the VM writes its own heap dump, waits for
 * the agent's out-of-memory detector to notice it (it looks every 3 s),
 * then captures a snapshot whose notes must name the dump.
 * Arguments: snapshot path.
 */
public final class OomeApp {
    public static void main(String[] args) throws Exception {
        List<long[]> hog = new ArrayList<>();
        try {
            while (true) {
                hog.add(new long[1 << 16]);
            }
        } catch (OutOfMemoryError e) {
            hog = null;
        }
        Thread.sleep(8000);
        Class<?> core = Class.forName("com.corvane.runtime.Core");
        Object error = core.getMethod("captureSnapshot", String.class, int.class, long.class)
                .invoke(null, args[0], 0, 0L);
        System.out.println("OomeApp captured: " + error + " pid " + ProcessHandle.current().pid());
    }
}
