import java.lang.management.ManagementFactory;
import java.util.concurrent.Semaphore;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A thread-per-request server whose requests all fail validation: a virtual
 * thread per request, IN_FLIGHT at a time, each checking its request, the
 * last check throwing, the handler catching the exception two frames up and
 * counting the rejection; then the thread ends. One virtual thread started
 * and ended, and one exception thrown and caught, per request.
 *
 * WARMUP requests run first, untimed, then REQUESTS timed ones: printed are
 * the process's CPU time over them (every thread of the JVM) and their wall
 * time.
 *
 * Usage: ThrowingRequests REQUESTS [WARMUP]
 * Prints: cpu_ns=C wall_ns=W rejected=N
 */
public final class ThrowingRequests {
    static final int IN_FLIGHT = 256;

    static final class ValidationException extends RuntimeException {
        ValidationException(String field, String why) {
            super(field + ": " + why);
        }
    }

    static final AtomicLong rejected = new AtomicLong();

    static void requireValid(boolean valid, String field, String why) {
        if (!valid) {
            throw new ValidationException(field, why);
        }
    }

    static void validate(String account, long amount) {
        requireValid(account.length() == 8, "account", "not 8 characters");
        requireValid(amount > 0 && amount < 1_000_000, "amount", "out of range");
    }

    static void handle(long n) {
        try {
            validate("ACC" + (10000 + n % 90000), -n);
        } catch (ValidationException e) {
            rejected.incrementAndGet();
        }
    }

    static void serve(long requests) throws InterruptedException {
        Semaphore inFlight = new Semaphore(IN_FLIGHT);
        for (long i = 0; i < requests; i++) {
            inFlight.acquire();
            final long n = i;
            Thread.startVirtualThread(() -> {
                try {
                    handle(n);
                } finally {
                    inFlight.release();
                }
            });
        }
        inFlight.acquire(IN_FLIGHT);
    }

    public static void main(String[] args) throws Exception {
        long requests = Long.parseLong(args[0]);
        long warmup = args.length > 1 ? Long.parseLong(args[1]) : 50_000;
        serve(warmup);
        com.sun.management.OperatingSystemMXBean os =
            (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
        rejected.set(0);
        long cpu0 = os.getProcessCpuTime();
        long wall0 = System.nanoTime();
        serve(requests);
        long wall = System.nanoTime() - wall0;
        long cpu = os.getProcessCpuTime() - cpu0;
        if (rejected.get() != requests) {
            throw new AssertionError("rejected " + rejected.get() + " of " + requests);
        }
        System.out.println("cpu_ns=" + cpu + " wall_ns=" + wall + " rejected=" + rejected.get());
    }
}
