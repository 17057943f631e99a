import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.URL;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;

/**
 * Jetty 9 on 127.0.0.1 with one servlet that runs one H2 query per request;
 * one client sends WARMUP requests, then REQUESTS timed ones over keep-alive
 * connections and prints "ns/request N".
 *
 * Usage: RequestBench WARMUP REQUESTS
 */
public final class RequestBench {
  public static final class QueryServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;
    private transient Connection connection;

    @Override
    public void init() {
      try {
        connection = DriverManager.getConnection("jdbc:h2:mem:bench;DB_CLOSE_DELAY=-1");
      } catch (SQLException e) {
        throw new IllegalStateException(e);
      }
    }

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
      try (PreparedStatement ps = connection.prepareStatement("SELECT NAME FROM ITEMS WHERE ID = ?")) {
        ps.setInt(1, 1 + (request.getParameter("i").length() & 1));
        try (ResultSet rs = ps.executeQuery()) {
          response.getWriter().print(rs.next() ? rs.getString(1) : "none");
        }
      } catch (SQLException e) {
        throw new IOException(e);
      }
    }
  }

  static void get(int port, int i) throws IOException {
    HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + "/q?i=" + i).openConnection();
    if (c.getResponseCode() != 200) {
      throw new IOException("status " + c.getResponseCode());
    }
    try (InputStream in = c.getInputStream()) {
      in.transferTo(new ByteArrayOutputStream());
    }
  }

  public static void main(String[] args) throws Exception {
    int warmup = Integer.parseInt(args[0]);
    int requests = Integer.parseInt(args[1]);
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:bench;DB_CLOSE_DELAY=-1")) {
      c.createStatement().execute("CREATE TABLE ITEMS (ID INT PRIMARY KEY, NAME VARCHAR(20))");
      c.createStatement().execute("INSERT INTO ITEMS VALUES (1, 'one'), (2, 'two')");
    }
    Server server = new Server(new InetSocketAddress("127.0.0.1", 0));
    ServletContextHandler context = new ServletContextHandler();
    context.addServlet(new ServletHolder(new QueryServlet()), "/q");
    server.setHandler(context);
    server.start();
    int port = ((ServerConnector) server.getConnectors()[0]).getLocalPort();
    try {
      for (int i = 0; i < warmup; i++) {
        get(port, i);
      }
      long start = System.nanoTime();
      for (int i = 0; i < requests; i++) {
        get(port, i);
      }
      System.out.println("ns/request " + (System.nanoTime() - start) / requests);
    } finally {
      server.stop();
    }
  }
}
