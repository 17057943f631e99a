import com.corvane.runtime.Core;

/**
 * Leaves the agent's profiling modes as the test asks and returns from main:
 * what runs when the VM dies, with the exit options, decides which snapshot
 * the agent writes then.
 * Usage: ExitApp keep|start-sampling|stop-cpu
 */
public class ExitApp {
  public static void main(String[] args) {
    switch (args[0]) {
      case "keep":
        break;
      case "start-sampling":
        check(Core.startCPUProfiling0(4, "", "", 0), "sampling starts");
        break;
      case "stop-cpu":
        check(Core.stopCPUProfiling0() != 0, "CPU profiling stops");
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    System.out.println("status=" + Core.getStatus());
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("not done: " + what);
    }
  }
}
