import java.lang.reflect.Method;

/**
 * Stores telemetry samples through the agent's Core native, one extension
 * row each, then captures a snapshot. Run with a small telemetry limit, so
 * that old samples are trimmed. Arguments: snapshot path, sample count.
 */
public final class TelemetryApp {
    public static void main(String[] args) throws Exception {
        Class<?> core = Class.forName("com.corvane.runtime.Core");
        Method store = core.getMethod("storeTelemetryRecord", int[].class, int[].class, int[].class, int[].class);
        Method setProperty = core.getMethod("setProperty", String.class, String.class);
        int keySid = (Integer) setProperty.invoke(null, "sample.key", "v");
        int samples = Integer.parseInt(args[1]);
        for (int i = 0; i < samples; i++) {
            int[] values = new int[17];
            values[0] = i;
            store.invoke(null, new int[0], values, new int[] {keySid}, new int[] {i});
        }
        Object error = core.getMethod("captureSnapshot", String.class, int.class, long.class)
                .invoke(null, args[0], 0, 0L);
        System.out.println("TelemetryApp captured: " + error);
    }
}
