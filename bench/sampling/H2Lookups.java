import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * Short threads on a real program, for thread_totals.py: THREADS threads
 * ("lookup-N") each make QUERIES point queries on an in-memory H2 table (a
 * connection of their own) and end; each prints the CPU time it used by its
 * own clock, as main does at the end.
 *
 * Usage: H2Lookups THREADS QUERIES (with /usr/share/java/h2.jar on the class path)
 */
public final class H2Lookups {
  private static final int ROWS = 1000;

  private H2Lookups() {
  }

  public static void main(String[] args) throws Exception {
    int threads = Integer.parseInt(args[0]);
    int queries = Integer.parseInt(args[1]);
    ThreadMXBean mx = ManagementFactory.getThreadMXBean();
    try (Connection setup = DriverManager.getConnection("jdbc:h2:mem:lookups;DB_CLOSE_DELAY=-1", "sa", "")) {
      try (Statement statement = setup.createStatement()) {
        statement.execute("CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(40), price INT)");
      }
      try (PreparedStatement insert = setup.prepareStatement("INSERT INTO item VALUES(?, ?, ?)")) {
        for (int i = 0; i < ROWS; i++) {
          insert.setInt(1, i);
          insert.setString(2, "item" + i);
          insert.setInt(3, i * 7 % 101);
          insert.executeUpdate();
        }
      }
      long[] cpu = new long[threads];
      Thread[] started = new Thread[threads];
      for (int t = 0; t < threads; t++) {
        final int n = t;
        started[t] = new Thread(() -> {
          lookups(n, queries);
          cpu[n] = mx.getCurrentThreadCpuTime();
        }, "lookup-" + t);
        started[t].start();
      }
      for (Thread thread : started) {
        thread.join();
      }
      for (int t = 0; t < threads; t++) {
        System.out.println("lookup-" + t + " cpuNs=" + cpu[t]);
      }
    }
    System.out.println("main cpuNs=" + mx.getCurrentThreadCpuTime());
  }

  static void lookups(int n, int queries) {
    try (Connection connection = DriverManager.getConnection("jdbc:h2:mem:lookups", "sa", "");
         PreparedStatement query = connection.prepareStatement("SELECT name, price FROM item WHERE id = ?")) {
      for (int i = 0; i < queries; i++) {
        query.setInt(1, (i * 31 + n) % ROWS);
        try (ResultSet result = query.executeQuery()) {
          result.next();
        }
      }
    } catch (SQLException e) {
      throw new IllegalStateException(e);
    }
  }
}
