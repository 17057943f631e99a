import java.io.File;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.lang.reflect.Method;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;

/**
 * JDBC on an in-memory H2 database through the application's own methods:
 * point lookups by primary key, inserts and a join. Each phase is warmed
 * up, then timed by the program itself; prints "PHASE-ns N" (wall time)
 * and "PHASE-cpu-ns N" (the main thread's CPU time) per phase.
 *
 * Then prints "executed METHOD N": how many statements each application
 * method executed, set-up and warm-up included.
 *
 * With a SNAPSHOT path and the agent loaded, captures a snapshot there at
 * the end (through the agent's Core class, found by reflection: the program
 * runs the same without the agent).
 *
 * Usage: JdbcBench PHASES N [SNAPSHOT]   (PHASES: comma-separated of lookups, inserts, join)
 */
public final class JdbcBench {
  private static final int ROWS = 10_000;
  private static final int CATEGORIES = 100;

  private final Connection connection;
  private int nextId = ROWS;
  // Statements executed through each application method, warm-up and set-up included.
  private long finds;
  private long adds;
  private long joinQueries;

  private JdbcBench(Connection connection) {
    this.connection = connection;
  }

  // --- the application: two methods deep, as a service over a repository ---

  String findName(int id) throws SQLException {
    finds++;
    try (PreparedStatement ps = connection.prepareStatement("SELECT NAME FROM ITEMS WHERE ID = ?")) {
      ps.setInt(1, id);
      try (ResultSet rs = ps.executeQuery()) {
        return rs.next() ? rs.getString(1) : null;
      }
    }
  }

  int addItem(int id, String name) throws SQLException {
    adds++;
    try (PreparedStatement ps = connection.prepareStatement("INSERT INTO ITEMS VALUES (?, ?, ?)")) {
      ps.setInt(1, id);
      ps.setString(2, name);
      ps.setInt(3, id % CATEGORIES);
      return ps.executeUpdate();
    }
  }

  int labelLengths(int firstId) throws SQLException {
    joinQueries++;
    try (PreparedStatement ps = connection.prepareStatement(
        "SELECT I.NAME, C.LABEL FROM ITEMS I JOIN CATEGORIES C ON I.CAT = C.ID WHERE I.ID BETWEEN ? AND ?")) {
      ps.setInt(1, firstId);
      ps.setInt(2, firstId + 9);
      int length = 0;
      try (ResultSet rs = ps.executeQuery()) {
        while (rs.next()) {
          length += rs.getString(2).length();
        }
      }
      return length;
    }
  }

  long lookups(int n) throws SQLException {
    long length = 0;
    for (int i = 0; i < n; i++) {
      String name = findName((i * 7919) % ROWS);
      length += name != null ? name.length() : 0;
    }
    return length;
  }

  long inserts(int n) throws SQLException {
    long added = 0;
    for (int i = 0; i < n; i++) {
      added += addItem(nextId++, "added");
    }
    return added;
  }

  long joins(int n) throws SQLException {
    long found = 0;
    for (int i = 0; i < n; i++) {
      found += labelLengths((i * 7919) % (ROWS - 10));
    }
    return found;
  }

  long phase(String name, int n) throws SQLException {
    switch (name) {
      case "lookups":
        return lookups(n);
      case "inserts":
        return inserts(n);
      case "join":
        return joins(n);
      default:
        throw new IllegalArgumentException("unknown phase " + name);
    }
  }

  /** Lookups are the unit; a join of ten rows costs a few lookups, inserts grow the table. */
  static int countOf(String phase, int n) {
    return phase.equals("lookups") ? n : n / 4;
  }

  void setUp() throws SQLException {
    try (Statement s = connection.createStatement()) {
      s.execute("CREATE TABLE CATEGORIES (ID INT PRIMARY KEY, LABEL VARCHAR(20))");
      s.execute("CREATE TABLE ITEMS (ID INT PRIMARY KEY, NAME VARCHAR(40), CAT INT)");
    }
    try (PreparedStatement ps = connection.prepareStatement("INSERT INTO CATEGORIES VALUES (?, ?)")) {
      for (int i = 0; i < CATEGORIES; i++) {
        ps.setInt(1, i);
        ps.setString(2, "category " + i);
        ps.executeUpdate();
      }
    }
    for (int i = 0; i < ROWS; i++) {
      addItem(i, "item " + i);
    }
  }

  public static void main(String[] args) throws Exception {
    String[] phases = args[0].split(",");
    int n = Integer.parseInt(args[1]);
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:bench;DB_CLOSE_DELAY=-1")) {
      JdbcBench bench = new JdbcBench(c);
      bench.setUp();
      long sink = 0;
      for (String phase : phases) {
        sink += bench.phase(phase, countOf(phase, n) / 2);  // warm-up
      }
      ThreadMXBean threads = ManagementFactory.getThreadMXBean();
      for (String phase : phases) {
        long cpu = threads.getCurrentThreadCpuTime();
        long start = System.nanoTime();
        sink += bench.phase(phase, countOf(phase, n));
        long wall = System.nanoTime() - start;
        System.out.println(phase + "-ns " + wall);
        System.out.println(phase + "-cpu-ns " + (threads.getCurrentThreadCpuTime() - cpu));
      }
      System.out.println("sink " + sink);
      System.out.println("executed findName " + bench.finds);
      System.out.println("executed addItem " + bench.adds);
      System.out.println("executed labelLengths " + bench.joinQueries);
    }
    if (args.length > 2) {
      Class<?> core = Class.forName("com.corvane.runtime.Core");
      Method capture = core.getMethod("capturePerformanceSnapshot", String.class);
      Object failure = capture.invoke(null, new File(args[2]).getPath());
      System.out.println("capture " + failure);
    }
  }
}
