import java.lang.instrument.Instrumentation;
import java.lang.instrument.UnmodifiableClassException;
import java.util.ArrayList;
import java.util.List;

/**
 * A java.lang.instrument agent as many are written: from premain on, a
 * daemon thread retransforms every modifiable class the VM has loaded, the
 * profiler's own Callback class among them, over and over, in one call per
 * round. It registers no transformer: the retransformation alone passes each
 * class through every JVMTI class-load hook, the profiler's included.
 */
public final class RetransformAllAgent {
  private RetransformAllAgent() {}

  public static void premain(String args, Instrumentation instrumentation) {
    Thread thread = new Thread(() -> retransformForever(instrumentation), "RetransformAll");
    thread.setDaemon(true);
    thread.start();
  }

  static void retransformForever(Instrumentation instrumentation) {
    while (true) {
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
      RetransformAllAgent.rounds++;
    }
  }

  static volatile int rounds;
}
