package j2eeapp;

import java.io.File;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.function.IntUnaryOperator;

/**
 * H2 queries (J2EE calls whose frames the agent resolves from the calling
 * stack) and allocations made from stacks of many shapes: recursion of
 * every depth up to 60, lambdas, reflection, method handles, a hot loop the
 * compiler inlines and the interpreted first rounds, pooled platform threads
 * and, where the JVM has them, virtual threads. The calls are counted per
 * shape by the program itself, so that the test can compare what the agent
 * recorded.
 *
 * Usage: StackShapesApp WORK_DIR ROUNDS
 */
public final class StackShapesApp {
  private static final MethodHandle SHAPED;

  static {
    try {
      SHAPED = MethodHandles.lookup().findStatic(StackShapesApp.class, "shaped",
          MethodType.methodType(int.class, Connection.class, int.class, int.class));
    } catch (ReflectiveOperationException e) {
      throw new ExceptionInInitializerError(e);
    }
  }

  private StackShapesApp() {
  }

  public static void main(String[] args) throws Exception {
    Results results = new Results(new File(args[0]));
    int rounds = Integer.parseInt(args[1]);
    results.put("main", work("main", rounds));
    ExecutorService pool = Executors.newFixedThreadPool(2);
    results.put("pool", inTasks(pool, rounds / 4));
    pool.shutdown();
    ExecutorService virtual = virtualThreads();
    results.put("virtual", virtual == null ? "none" : inTasks(virtual, rounds / 4));
    if (virtual != null) {
      virtual.shutdown();
    }
    results.finish();
  }

  /** Four tasks of rounds each; the sum of their query counts. */
  static long inTasks(ExecutorService executor, int rounds) throws Exception {
    List<Future<Long>> futures = new ArrayList<>();
    for (int t = 0; t < 4; t++) {
      final String name = "task" + t;
      Callable<Long> task = () -> work(name, rounds);
      futures.add(executor.submit(task));
    }
    long sum = 0;
    for (Future<Long> f : futures) {
      sum += f.get();
    }
    return sum;
  }

  /** One virtual thread per task, or null before Java 21. */
  static ExecutorService virtualThreads() {
    try {
      Method m = Executors.class.getMethod("newVirtualThreadPerTaskExecutor");
      return (ExecutorService) m.invoke(null);
    } catch (ReflectiveOperationException e) {
      return null;
    }
  }

  /** The queries made, each round from a stack of another shape. */
  static long work(String database, int rounds) throws Exception {
    long queries = 0;
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:" + database)) {
      for (int i = 0; i < rounds; i++) {
        if (shaped(c, i % 61, i) != i + 1) {
          throw new IllegalStateException("wrong answer in round " + i);
        }
        queries++;
      }
    }
    return queries;
  }

  static int shaped(Connection c, int depth, int i) throws Exception {
    if (depth == 0) {
      return query(c, i);
    }
    switch (depth % 4) {
      case 0:
        IntUnaryOperator viaLambda = x -> {
          try {
            return shaped(c, depth - 1, x);
          } catch (Exception e) {
            throw new IllegalStateException(e);
          }
        };
        return viaLambda.applyAsInt(i);
      case 1:
        Method m = StackShapesApp.class.getDeclaredMethod("shaped", Connection.class, int.class, int.class);
        return (Integer) m.invoke(null, c, depth - 1, i);
      case 2:
        try {
          return (int) SHAPED.invokeExact(c, depth - 1, i);
        } catch (Exception | Error e) {
          throw e;
        } catch (Throwable t) {
          throw new IllegalStateException(t);
        }
      default:
        int[] scratch = new int[depth];
        return shaped(c, depth - 1, i) + scratch.length - depth;
    }
  }

  static int query(Connection c, int i) throws SQLException {
    try (PreparedStatement ps = c.prepareStatement("SELECT ? + 1")) {
      ps.setInt(1, i);
      try (ResultSet rs = ps.executeQuery()) {
        rs.next();
        return rs.getInt(1);
      }
    }
  }
}
