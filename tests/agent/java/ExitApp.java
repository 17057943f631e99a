import com.corvane.runtime.Core;

/**
 * Leaves the agent's profiling modes as the test asks and returns from main:
 * what runs when the VM dies, with the exit options, decides which snapshot
 * the agent writes then.
 * Usage: ExitApp keep|start-sampling|stop-cpu|stop-capture FILE|plant DIR SESSION|capture DIR|block PATH|heap N
 *
 * "plant" keeps the modes and writes, in DIR, a file of its own at every
 * name the exit snapshot of this process could get in the next minute: what
 * another process with the same pid and session, on a volume both share,
 * would have left there. "capture" keeps the modes, captures a snapshot into
 * DIR under a name of characters inside and outside the Basic Multilingual
 * Plane, made here (a name from the command line has passed through the
 * locale already), and prints whether java.io.File finds it there.
 * "stop-capture" stops CPU profiling and then captures a snapshot into FILE,
 * printing what the capture answered. "block" keeps the modes and puts a
 * file at PATH, where the exit snapshot's directory was to be made. "heap"
 * keeps the modes and leaves N small objects reachable, so that a memory
 * snapshot at exit takes a while.
 */
public class ExitApp {
  static Object[] kept;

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
      case "stop-capture":
        check(Core.stopCPUProfiling0() != 0, "CPU profiling stops");
        System.out.println("capture=" + Core.capturePerformanceSnapshot(args[1]));
        break;
      case "block":
        try (java.io.FileOutputStream out = new java.io.FileOutputStream(args[1])) {
          out.write('x');
        } catch (java.io.IOException e) {
          throw new IllegalStateException("cannot block " + args[1], e);
        }
        break;
      case "plant":
        plant(args[1], args[2]);
        break;
      case "heap":
        kept = new Object[Integer.parseInt(args[1])];
        for (int i = 0; i < kept.length; i++) {
          kept[i] = new int[] {i};
        }
        break;
      case "capture":
        java.io.File file = new java.io.File(args[1], "\uD83D\uDE00\u540D.snapshot");
        String error = Core.captureSnapshot(file.getPath(), 0, 0);
        System.out.println("capture=" + error + " found=" + (file.isFile() && file.length() > 0));
        break;
      default:
        throw new IllegalArgumentException(args[0]);
    }
    System.out.println("status=" + Core.getStatus());
  }

  static void plant(String dir, String session) {
    java.text.SimpleDateFormat format = new java.text.SimpleDateFormat("yyyy-MM-dd-HH-mm-ss");
    long now = System.currentTimeMillis();
    long pid = ProcessHandle.current().pid();
    for (int second = -1; second <= 60; second++) {
      String stamp = format.format(new java.util.Date(now + second * 1000L));
      java.io.File file = new java.io.File(dir, session + "-" + stamp + "-" + pid + "-cpu.snapshot");
      try (java.io.FileOutputStream out = new java.io.FileOutputStream(file)) {
        out.write("ANOTHER PROCESS'S SNAPSHOT".getBytes(java.nio.charset.StandardCharsets.US_ASCII));
      } catch (java.io.IOException e) {
        throw new IllegalStateException("cannot plant " + file, e);
      }
    }
  }

  static void check(boolean condition, String what) {
    if (!condition) {
      throw new IllegalStateException("not done: " + what);
    }
  }
}
