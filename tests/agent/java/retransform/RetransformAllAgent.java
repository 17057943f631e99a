import java.lang.instrument.Instrumentation;
import java.lang.instrument.UnmodifiableClassException;
import java.util.ArrayList;
import java.util.List;

/**
 * A java.lang.instrument agent as many are written: from premain on, a
 * daemon thread retransforms every modifiable class the VM has loaded, the
 * profiler's own Callback class among them, in one call per round, ROUNDS
 * rounds with a short pause between them. It registers no transformer: the
 * retransformation alone passes each class through every JVMTI class-load
 * hook, the profiler's included. (The rounds are bounded: HotSpot itself
 * takes about four times longer for each round past the tenth, with or
 * without the profiler.)
 */
public final class RetransformAllAgent {
  private RetransformAllAgent() {}

  static final int ROUNDS = 8;
  static final long PAUSE_MS = 5;
  private static volatile boolean finished;

  public static void premain(String args, Instrumentation instrumentation) {
    Thread thread = new Thread(() -> retransformRounds(instrumentation), "RetransformAll");
    thread.setDaemon(true);
    thread.start();
  }

  /** Whether every round has been made. */
  public static boolean isFinished() {
    return finished;
  }

  static void retransformRounds(Instrumentation instrumentation) {
    for (int round = 0; round < ROUNDS; round++) {
      List<Class<?>> modifiable = new ArrayList<>();
      for (Class<?> klass : instrumentation.getAllLoadedClasses()) {
        if (instrumentation.isModifiableClass(klass)) {
          modifiable.add(klass);
        }
      }
      try {
        instrumentation.retransformClasses(modifiable.toArray(new Class<?>[0]));
      } catch (UnmodifiableClassException | InternalError | LinkageError e) {
        // A class unloaded or refused in between: the next round lists again.
      }
      try {
        Thread.sleep(PAUSE_MS);
      } catch (InterruptedException e) {
        break;
      }
    }
    finished = true;
  }
}
