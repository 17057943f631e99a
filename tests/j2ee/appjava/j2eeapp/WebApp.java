package j2eeapp;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import javax.servlet.ServletConfig;
import javax.servlet.ServletException;
import javax.servlet.http.HttpServlet;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;
import javax.servlet.jsp.HttpJspPage;
import org.eclipse.jetty.server.Server;
import org.eclipse.jetty.server.ServerConnector;
import org.eclipse.jetty.servlet.ServletContextHandler;
import org.eclipse.jetty.servlet.ServletHolder;

/**
 * Jetty 9 on 127.0.0.1 (ephemeral port) under the agent, with servlets that
 * answer, query H2, throw, forward through a RequestDispatcher, and a page
 * in the form a JSP compiles to. Concurrent clients check every answer.
 *
 * Usage: WebApp WORK_DIR [REQUESTS_PER_CLIENT]
 */
public final class WebApp {
  static final int CLIENTS = 4;

  public static final class HelloServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
      response.setContentType("text/plain");
      response.getWriter().print("hello " + request.getParameter("n"));
    }
  }

  public static final class QueryServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws IOException {
      try (Connection c = DriverManager.getConnection("jdbc:h2:mem:web;DB_CLOSE_DELAY=-1");
          PreparedStatement ps = c.prepareStatement("SELECT NAME FROM ITEMS WHERE ID = ?")) {
        ps.setInt(1, Integer.parseInt(request.getParameter("id")));
        try (ResultSet rs = ps.executeQuery()) {
          response.getWriter().print(rs.next() ? rs.getString(1) : "none");
        }
      } catch (SQLException e) {
        throw new IOException(e);
      }
    }
  }

  public static final class FailingServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response) throws ServletException {
      throw new ServletException("failing on purpose");
    }
  }

  public static final class ForwardServlet extends HttpServlet {
    private static final long serialVersionUID = 1L;

    @Override
    protected void doGet(HttpServletRequest request, HttpServletResponse response)
        throws ServletException, IOException {
      request.getRequestDispatcher("/app/hello").forward(request, response);
    }
  }

  /** The shape of a compiled JSP: service hands the request to _jspService. */
  public static final class Page extends HttpServlet implements HttpJspPage {
    private static final long serialVersionUID = 1L;

    @Override
    public void jspInit() {}

    @Override
    public void jspDestroy() {}

    @Override
    public void init(ServletConfig config) throws ServletException {
      super.init(config);
      jspInit();
    }

    @Override
    protected void service(HttpServletRequest request, HttpServletResponse response) throws IOException {
      _jspService(request, response);
    }

    @Override
    public void _jspService(HttpServletRequest request, HttpServletResponse response) throws IOException {
      response.setContentType("text/html");
      response.getWriter().print("<p>page</p>");
    }
  }

  static String get(int port, String path) throws IOException {
    HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + path).openConnection();
    try {
      int status = c.getResponseCode();
      InputStream in = status < 400 ? c.getInputStream() : c.getErrorStream();
      ByteArrayOutputStream body = new ByteArrayOutputStream();
      if (in != null) {
        try (InputStream stream = in) {
          stream.transferTo(body);
        }
      }
      return status + (status < 400 ? " " + body.toString(StandardCharsets.UTF_8) : "");
    } finally {
      c.disconnect();
    }
  }

  public static void main(String[] args) throws Exception {
    Results results = new Results(new File(args[0]));
    int perClient = args.length > 1 ? Integer.parseInt(args[1]) : 5;
    try (Connection c = DriverManager.getConnection("jdbc:h2:mem:web;DB_CLOSE_DELAY=-1")) {
      c.createStatement().execute("CREATE TABLE ITEMS (ID INT PRIMARY KEY, NAME VARCHAR(20))");
      c.createStatement().execute("INSERT INTO ITEMS VALUES (1, 'one'), (2, 'two')");
    }
    Server server = new Server(new InetSocketAddress("127.0.0.1", 0));
    ServletContextHandler context = new ServletContextHandler();
    context.setContextPath("/");
    context.addServlet(new ServletHolder(new HelloServlet()), "/app/hello");
    context.addServlet(new ServletHolder(new QueryServlet()), "/app/query");
    context.addServlet(new ServletHolder(new FailingServlet()), "/app/fail");
    context.addServlet(new ServletHolder(new ForwardServlet()), "/app/forward");
    context.addServlet(new ServletHolder(new Page()), "/app/page.jsp");
    server.setHandler(context);
    server.start();
    int port = ((ServerConnector) server.getConnectors()[0]).getLocalPort();
    try {
      ExecutorService pool = Executors.newFixedThreadPool(CLIENTS);
      List<Future<String>> answers = new ArrayList<>();
      for (int client = 0; client < CLIENTS; client++) {
        final int id = client;
        answers.add(pool.submit(() -> {
          StringBuilder wrong = new StringBuilder();
          for (int i = 0; i < perClient; i++) {
            String hello = get(port, "/app/hello?n=" + id + "_" + i);
            if (!hello.equals("200 hello " + id + "_" + i)) {
              wrong.append(hello).append(' ');
            }
          }
          return wrong.toString();
        }));
      }
      StringBuilder wrong = new StringBuilder();
      for (Future<String> answer : answers) {
        wrong.append(answer.get());
      }
      pool.shutdown();
      results.put("helloWrong", wrong.toString().trim());
      results.put("query1", get(port, "/app/query?id=1"));
      results.put("query2", get(port, "/app/query?id=2"));
      results.put("fail", get(port, "/app/fail"));
      results.put("forward", get(port, "/app/forward?n=f"));
      results.put("page", get(port, "/app/page.jsp"));
      results.put("queryAfterFail", get(port, "/app/query?id=2"));
    } finally {
      server.stop();
    }
    results.finish();
  }
}
