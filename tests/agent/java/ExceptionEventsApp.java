import com.corvane.api.ProfilingModes;
import com.corvane.runtime.Core;

/**
 * Runs its arguments as steps and prints "done" at the end; the agent's log
 * (debug=exceptions) tells which exception events were on after each step.
 *
 * Steps: throwN (N exceptions thrown and caught), telemetry-on,
 * telemetry-off, tracing-on, tracing-off, snapshot=PATH.
 */
public final class ExceptionEventsApp {
  static int ourCaught;

  private ExceptionEventsApp() {
  }

  public static void main(String[] args) {
    for (String step : args) {
      if (step.startsWith("throw")) {
        int count = Integer.parseInt(step.substring("throw".length()));
        for (int i = 0; i < count; i++) {
          catcher(i);
        }
      } else if (step.equals("telemetry-on")) {
        System.out.println(step + "=" + Core.enableExceptionTelemetry0());
      } else if (step.equals("telemetry-off")) {
        System.out.println(step + "=" + Core.disableExceptionTelemetry0());
      } else if (step.equals("tracing-on")) {
        Core.startCPUProfiling(ProfilingModes.CPU_TRACING, null, null);
        System.out.println(step + " status=" + Core.getStatus());
      } else if (step.equals("tracing-off")) {
        System.out.println(step + "=" + Core.stopCPUProfiling0());
      } else if (step.startsWith("snapshot=")) {
        System.out.println("capture=" + Core.captureSnapshot(step.substring("snapshot=".length()), 0, 0));
      } else {
        throw new IllegalArgumentException(step);
      }
    }
    System.out.println("caught=" + ourCaught + " done");
  }

  static void catcher(int i) {
    try {
      thrower(i);
    } catch (UnsupportedOperationException e) {
      ourCaught++;
    }
  }

  static void thrower(int i) {
    throw new UnsupportedOperationException("step " + i);
  }
}
