package tracing;

import tracing.lib.Library;

/**
 * Calls into a filtered library (tracing.lib, filtered by the test's filter
 * file) that catches exceptions inside itself and calls back into
 * unfiltered code, a thread that ends with an uncaught exception, and a
 * long run of cheap nested calls. e2e_tracing.py checks the counts and that
 * no frame holds less time than its children.
 *
 * Usage: FilteredCallsApp
 */
public final class FilteredCallsApp {
  static final int CAUGHT = 100;
  static final int NESTED = 10;
  static final int CHEAP_ROUNDS = 20000;
  static int ourSink;

  private FilteredCallsApp() {
  }

  public static void main(String[] args) throws Exception {
    Thread tracer = new Thread(new Body(false), "tracer");
    tracer.start();
    tracer.join();
    Thread uncaught = new Thread(new Body(true), "uncaught");
    uncaught.setUncaughtExceptionHandler(new Silent());
    uncaught.start();
    uncaught.join();
    System.out.println("sink=" + ourSink);
  }

  static void workload() {
    Visits visits = new Visits();
    ourSink += Library.catchMany(CAUGHT, visits);
    ourSink += Library.nested(NESTED, visits);
    for (int i = 0; i < CHEAP_ROUNDS; i++) {
      ourSink += cheap(i);
    }
  }

  static void failingWorkload() {
    beforeFailing();
    Library.failing(3);
  }

  static void beforeFailing() {
    ourSink++;
  }

  /** A few cheap calls below each call: most of a call's cost is tracing's. */
  static int cheap(int i) {
    return leafA(i) + leafB(i) + middle(i);
  }

  static int middle(int i) {
    return leafA(i + 1) ^ leafB(i + 2);
  }

  static int leafA(int i) {
    return i * 31;
  }

  static int leafB(int i) {
    return i >>> 2;
  }

  static final class Body implements Runnable {
    private final boolean myFailing;

    Body(boolean failing) {
      myFailing = failing;
    }

    @Override
    public void run() {
      if (myFailing) {
        failingWorkload();
      } else {
        workload();
      }
    }
  }

  static final class Visits implements Library.Visitor {
    @Override
    public void visit(int i) {
      ourSink += i;
    }
  }

  static final class Silent implements Thread.UncaughtExceptionHandler {
    @Override
    public void uncaughtException(Thread thread, Throwable error) {
      ourSink += 2;
    }
  }
}
