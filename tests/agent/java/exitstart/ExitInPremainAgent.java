import java.util.concurrent.CountDownLatch;

/**
 * A Java agent that ends the VM from its premain, before the profiling
 * agent named after it on the command line has started: "now" calls
 * System.exit(42) in premain itself; "after=N" starts a thread that calls
 * it N ms later, while the profiling agent's start-up may be running;
 * "begun" starts that thread at once and returns from premain only once
 * the exit has run the shutdown hooks and had time to reach the VM's death,
 * so that the profiling agent's start-up begins after the exit. The
 * program's main waits for the exit.
 */
public class ExitInPremainAgent {
  public static void premain(String args) throws InterruptedException {
    if (args.equals("now")) {
      System.exit(42);
    }
    if (args.equals("begun")) {
      CountDownLatch hooksRun = new CountDownLatch(1);
      Runtime.getRuntime().addShutdownHook(new Thread(hooksRun::countDown));
      new Thread(() -> System.exit(42), "exiter").start();
      hooksRun.await();
      Thread.sleep(300);
      return;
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
