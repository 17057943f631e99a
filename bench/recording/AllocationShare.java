import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.Statement;
import javax.tools.JavaCompiler;
import javax.tools.ToolProvider;

/**
 * One workload on the main thread under the agent (allocation recording from
 * start-up), then the bytes the thread allocated during the workload by the
 * VM's own count and a snapshot of what the agent recorded then (its
 * allocation data is cleared as the workload begins: the VM's start-up, and
 * the Flight Recorder's, which allocates much on this thread before the
 * agent can record anything, are left out of both). Prints
 * "allocated-bytes=" and "capture=" (null when the snapshot was written).
 *
 *   javac SNAPSHOT ARGS...   the JDK's compiler, in this thread, with ARGS
 *   h2 SNAPSHOT ROWS QUERIES an in-memory H2 database: ROWS inserts, then
 *                            QUERIES lookups by key and ranges
 *
 * The agent's Core class is reached by reflection (it is on the boot class
 * path only when the agent is loaded). Recording stops before the snapshot,
 * so that the VM's exit writes no memory snapshot.
 */
public final class AllocationShare {
  public static void main(String[] args) throws Exception {
    com.sun.management.ThreadMXBean mx = (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();
    long thread = Thread.currentThread().getId();
    String[] rest = java.util.Arrays.copyOfRange(args, 2, args.length);
    Class<?> core = Class.forName("com.corvane.runtime.Core", false, null);
    Method clear = core.getMethod("clearAllocationData0");
    mx.getThreadAllocatedBytes(thread);  // the bean's own first-use work before the workload
    long before = mx.getThreadAllocatedBytes(thread);
    clear.invoke(null);
    if (args[0].equals("javac")) {
      JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
      int status = compiler.run(null, null, null, rest);
      if (status != 0) {
        throw new IllegalStateException("javac failed: " + status);
      }
    } else {
      h2(Integer.parseInt(rest[0]), Integer.parseInt(rest[1]));
    }
    long allocated = mx.getThreadAllocatedBytes(thread) - before;
    core.getMethod("stopAllocationRecording0").invoke(null);
    Method capture = core.getMethod("captureSnapshot", String.class, int.class, long.class);
    Object result = capture.invoke(null, args[1], 0, 0L);
    System.out.println("allocated-bytes=" + allocated);
    System.out.println("capture=" + result);
  }

  static void h2(int rows, int queries) throws Exception {
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:share")) {
      try (Statement s = c.createStatement()) {
        s.execute("create table item(id int primary key, name varchar(100), price decimal(10,2), qty int)");
        s.execute("create index item_qty on item(qty)");
      }
      try (PreparedStatement insert = c.prepareStatement("insert into item values(?, ?, ?, ?)")) {
        for (int i = 0; i < rows; i++) {
          insert.setInt(1, i);
          insert.setString(2, "item number " + i);
          insert.setBigDecimal(3, java.math.BigDecimal.valueOf(i % 10000, 2));
          insert.setInt(4, i % 97);
          insert.executeUpdate();
        }
      }
      long sum = 0;
      try (PreparedStatement byId = c.prepareStatement("select name, price from item where id = ?");
           PreparedStatement byQty = c.prepareStatement("select count(*), sum(price) from item where qty = ?")) {
        for (int q = 0; q < queries; q++) {
          byId.setInt(1, (q * 7919) % rows);
          try (ResultSet r = byId.executeQuery()) {
            while (r.next()) {
              sum += r.getString(1).length();
            }
          }
          if (q % 10 == 0) {
            byQty.setInt(1, q % 97);
            try (ResultSet r = byQty.executeQuery()) {
              while (r.next()) {
                sum += r.getLong(1);
              }
            }
          }
        }
      }
      System.out.println("h2-checksum=" + sum);
    }
  }
}
