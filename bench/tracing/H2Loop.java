import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;

/**
 * An H2 workload for tree_check.py: loop() makes QUERIES point queries on
 * an in-memory table and does nothing else of its own but count. Prints the
 * CPU time of the thread during loop(), by the thread's own clock, as
 * "loop-cpu-ns=N".
 *
 * Usage: H2Loop QUERIES
 */
public final class H2Loop {
  private static final int ROWS = 1000;

  private H2Loop() {
  }

  public static void main(String[] args) throws Exception {
    int queries = Integer.parseInt(args[0]);
    try (Connection connection = DriverManager.getConnection("jdbc:h2:mem:loop", "sa", "")) {
      try (Statement statement = connection.createStatement()) {
        statement.execute("CREATE TABLE item(id INT PRIMARY KEY, name VARCHAR(40), price INT)");
      }
      try (PreparedStatement insert = connection.prepareStatement("INSERT INTO item VALUES(?, ?, ?)")) {
        for (int i = 0; i < ROWS; i++) {
          insert.setInt(1, i);
          insert.setString(2, "item" + i);
          insert.setInt(3, i * 7 % 101);
          insert.executeUpdate();
        }
      }
      ThreadMXBean threads = ManagementFactory.getThreadMXBean();
      long before = threads.getCurrentThreadCpuTime();
      long found = loop(connection, queries);
      long after = threads.getCurrentThreadCpuTime();
      System.out.println("found=" + found);
      System.out.println("loop-cpu-ns=" + (after - before));
    }
  }

  static long loop(Connection connection, int queries) throws Exception {
    long found = 0;
    try (PreparedStatement query = connection.prepareStatement("SELECT name, price FROM item WHERE id = ?")) {
      for (int i = 0; i < queries; i++) {
        query.setInt(1, i % ROWS);
        try (ResultSet result = query.executeQuery()) {
          if (result.next()) {
            found++;
          }
        }
      }
    }
    return found;
  }
}
