package j2eeapp;

import java.io.File;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * A JDBC caller on H2 in memory: lookups makes point queries in a loop and
 * does nothing of its own but count, and between the queries it calls
 * pause, which the test names a wall-time method and which spins for the
 * given time (so that samples find it). Each pause asks for a wall-time
 * correction, so the J2EE calls correct the thread's times while lookups
 * and its callers are open.
 *
 * Usage: CallerApp WORK_DIR QUERIES PAUSE_MICROS
 */
public final class CallerApp {
  private static final int ROWS = 200;

  private CallerApp() {
  }

  public static void main(String[] args) throws Exception {
    Results results = new Results(new File(args[0]));
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:callers")) {
      fill(c);
      results.put("found", lookups(c, Integer.parseInt(args[1]), Long.parseLong(args[2]) * 1000L));
    }
    results.finish();
  }

  static void fill(Connection c) throws SQLException {
    try (Statement st = c.createStatement()) {
      st.execute("CREATE TABLE ITEM (ID INT PRIMARY KEY, PRICE INT)");
    }
    try (PreparedStatement ps = c.prepareStatement("INSERT INTO ITEM VALUES (?, ?)")) {
      for (int i = 0; i < ROWS; i++) {
        ps.setInt(1, i);
        ps.setInt(2, i * 7 % 101);
        ps.executeUpdate();
      }
    }
  }

  static long lookups(Connection c, int queries, long pauseNanos) {
    long found = 0;
    try (PreparedStatement ps = c.prepareStatement("SELECT PRICE FROM ITEM WHERE ID = ?")) {
      for (int i = 0; i < queries; i++) {
        ps.setInt(1, i % ROWS);
        try (ResultSet rs = ps.executeQuery()) {
          if (rs.next()) {
            found++;
          }
        }
        pause(pauseNanos);
      }
    } catch (SQLException e) {
      throw new IllegalStateException(e);
    }
    return found;
  }

  static long pause(long nanos) {
    long end = System.nanoTime() + nanos;
    long spins = 0;
    while (System.nanoTime() < end) {
      spins++;
    }
    return spins;
  }
}
