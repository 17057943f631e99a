import java.lang.management.ManagementFactory;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A service whose requests fail validation: each request is checked field by
 * field, the last check throws, and the handler catches the exception two
 * frames up and counts the rejection. One exception thrown and caught per
 * request.
 *
 * A warm-up of the same shape runs first (untimed, so that the handler and
 * the checks are compiled), then REQUESTS requests are timed: printed are the
 * process's CPU time over them (every thread of the JVM: the agent's, the
 * compiler's, the collector's) and their wall time.
 *
 * Usage: RejectedRequests REQUESTS THREADS|virtual [WARMUP]
 *   THREADS  platform threads sharing the requests
 *   virtual  a virtual thread per request (Java 21 and later)
 */
public class RejectedRequests {
  static final class ValidationException extends RuntimeException {
    ValidationException(String field, String why) {
      super(field + ": " + why);
    }
  }

  record Request(String account, String email, long amount) {}

  static final AtomicLong rejected = new AtomicLong();
  static final AtomicLong accepted = new AtomicLong();

  static void requireValid(boolean valid, String field, String why) {
    if (!valid) {
      throw new ValidationException(field, why);
    }
  }

  static void validate(Request request) {
    requireValid(request.account() != null && request.account().length() == 8, "account", "not 8 characters");
    requireValid(request.email().indexOf('@') > 0, "email", "no @");
    requireValid(request.amount() > 0 && request.amount() < 1_000_000, "amount", "out of range");
  }

  static void handle(Request request) {
    try {
      validate(request);
      accepted.incrementAndGet();
    } catch (ValidationException e) {
      rejected.incrementAndGet();
    }
  }

  static Request requestNumber(long i) {
    // Every request fails: the amount check, the last one, throws.
    return new Request("ACC" + (10000 + i % 90000), "user" + (i % 1000) + "@example.com", -i);
  }

  static void serve(long requests, String mode) throws Exception {
    if (mode.equals("virtual")) {
      // Looked up, so that the program also compiles and runs on Java 17.
      ExecutorService executor =
          (ExecutorService) Executors.class.getMethod("newVirtualThreadPerTaskExecutor").invoke(null);
      for (long i = 0; i < requests; i++) {
        final long n = i;
        executor.submit(() -> handle(requestNumber(n)));
      }
      executor.shutdown();
      if (!executor.awaitTermination(1, TimeUnit.HOURS)) {
        throw new AssertionError("requests still running after an hour");
      }
      return;
    }
    int threads = Integer.parseInt(mode);
    Thread[] workers = new Thread[threads];
    for (int t = 0; t < threads; t++) {
      final long first = t;
      workers[t] = new Thread(() -> {
        for (long i = first; i < requests; i += threads) {
          handle(requestNumber(i));
        }
      }, "worker-" + t);
      workers[t].start();
    }
    for (Thread worker : workers) {
      worker.join();
    }
  }

  public static void main(String[] args) throws Exception {
    long requests = Long.parseLong(args[0]);
    String mode = args[1];
    long warmup = args.length > 2 ? Long.parseLong(args[2]) : 50_000;
    serve(warmup, mode);
    com.sun.management.OperatingSystemMXBean os =
        (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
    rejected.set(0);
    long cpu0 = os.getProcessCpuTime();
    long wall0 = System.nanoTime();
    serve(requests, mode);
    long wall = System.nanoTime() - wall0;
    long cpu = os.getProcessCpuTime() - cpu0;
    if (rejected.get() != requests || accepted.get() != 0) {
      throw new AssertionError("rejected " + rejected.get() + " of " + requests);
    }
    System.out.println("cpu_ns=" + cpu + " wall_ns=" + wall + " rejected=" + rejected.get());
  }
}
