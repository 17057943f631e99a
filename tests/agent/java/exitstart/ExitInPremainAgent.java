/**
 * A Java agent that ends the VM from its premain, before the profiling
 * agent named after it on the command line has started: "now" calls
 * System.exit(42) in premain itself; "after=N" starts a thread that calls
 * it N ms later, while the profiling agent's start-up may be running. The
 * program's main waits for the exit.
 */
public class ExitInPremainAgent {
  public static void premain(String args) {
    if (args.equals("now")) {
      System.exit(42);
    }
    final long delay = Long.parseLong(args.substring("after=".length()));
    Thread exiter = new Thread(() -> {
      try {
        Thread.sleep(delay);
      } catch (InterruptedException e) {
        throw new IllegalStateException(e);
      }
      System.exit(42);
    }, "exiter");
    exiter.start();
  }

  public static void main(String[] args) throws InterruptedException {
    Thread.sleep(60_000);
    System.out.println("main ended without the exit");
  }
}
