package j2eeapp;

import java.io.File;
import java.sql.CallableStatement;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * JDBC on a real driver in embedded in-memory mode, under the agent: plain,
 * prepared and callable statements, a batch, and statements that fail with
 * SQL errors. Each step runs in its own method, so the rows' frames tell the
 * steps apart.
 *
 * Usage: JdbcApp (h2|derby|hsqldb) WORK_DIR
 */
public final class JdbcApp {
  static String url(String driver) {
    switch (driver) {
      case "h2":
        return "jdbc:h2:mem:j2ee";
      case "derby":
        return "jdbc:derby:memory:j2ee;create=true";
      case "hsqldb":
        return "jdbc:hsqldb:mem:j2ee";
      default:
        throw new IllegalArgumentException(driver);
    }
  }

  static String callText(String driver) {
    // A call every engine has without creating a procedure.
    return driver.equals("derby") ? "CALL SYSCS_UTIL.SYSCS_CHECKPOINT_DATABASE()" : "CALL ABS(-7)";
  }

  static Connection connect(String driver) throws SQLException {
    return DriverManager.getConnection(url(driver));
  }

  static void createTable(Connection c) throws SQLException {
    try (Statement st = c.createStatement()) {
      st.execute("CREATE TABLE T (ID INT PRIMARY KEY, NAME VARCHAR(20))");
    }
  }

  static int insertRows(Connection c) throws SQLException {
    int total = 0;
    try (PreparedStatement ps = c.prepareStatement("INSERT INTO T VALUES (?, ?)")) {
      for (int i = 1; i <= 3; i++) {
        ps.setInt(1, i);
        ps.setString(2, "n" + i);
        total += ps.executeUpdate();
      }
    }
    return total;
  }

  static int insertBatch(Connection c) throws SQLException {
    try (PreparedStatement ps = c.prepareStatement("INSERT INTO T VALUES (?, 'batch')")) {
      for (int i = 10; i < 14; i++) {
        ps.setInt(1, i);
        ps.addBatch();
      }
      int[] counts = ps.executeBatch();
      return counts.length;
    }
  }

  static String lookup(Connection c, int id) throws SQLException {
    try (PreparedStatement ps = c.prepareStatement("SELECT NAME FROM T WHERE ID = ?")) {
      ps.setInt(1, id);
      try (ResultSet rs = ps.executeQuery()) {
        return rs.next() ? rs.getString(1) : null;
      }
    }
  }

  static int countPlain(Connection c) throws SQLException {
    try (Statement st = c.createStatement(); ResultSet rs = st.executeQuery("SELECT COUNT(*) FROM T")) {
      rs.next();
      return rs.getInt(1);
    }
  }

  static boolean call(Connection c, String text) throws SQLException {
    try (CallableStatement cs = c.prepareCall(text)) {
      cs.execute();
      return true;
    }
  }

  static String failingQuery(Connection c) {
    try (Statement st = c.createStatement()) {
      st.executeQuery("SELECT * FROM NO_SUCH_TABLE");
      return "no error";
    } catch (SQLException expected) {
      return "SQLException";
    }
  }

  static String failingUpdate(Connection c) {
    try (PreparedStatement ps = c.prepareStatement("INSERT INTO T VALUES (1, 'duplicate')")) {
      ps.executeUpdate();
      return "no error";
    } catch (SQLException expected) {
      return "SQLException";
    }
  }

  public static void main(String[] args) throws Exception {
    String driver = args[0];
    Results results = new Results(new File(args[1]));
    try (Connection c = connect(driver)) {
      createTable(c);
      results.put("inserted", insertRows(c));
      results.put("batch", insertBatch(c));
      results.put("lookup", lookup(c, 2) + "," + lookup(c, 3));
      results.put("count", countPlain(c));
      results.put("call", call(c, callText(driver)));
      results.put("failingQuery", failingQuery(c));
      results.put("failingUpdate", failingUpdate(c));
      // After the failures the recording goes on as before.
      results.put("lookupAfter", lookup(c, 1));
    }
    results.finish();
  }
}
