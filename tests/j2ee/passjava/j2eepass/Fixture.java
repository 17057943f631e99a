package j2eepass;

import java.lang.reflect.Proxy;
import java.sql.PreparedStatement;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

/**
 * Methods with the names and descriptors of J2EE methods, in shapes that
 * give the pass work: several returns, returns as branch targets, loops,
 * switches, handlers, wide locals, a parameter overwritten before return.
 */
public class Fixture {
  int calls;

  @Override
  public String toString() {
    return "fixture";
  }

  /** Type 1: the parameter is overwritten; the exit must see the original. */
  public PreparedStatement prepareStatement(String sql) {
    calls++;
    if (sql == null) {
      return null;
    }
    sql = sql + " changed";
    final String text = sql;
    return (PreparedStatement) Proxy.newProxyInstance(Fixture.class.getClassLoader(),
        new Class<?>[] {PreparedStatement.class},
        (proxy, method, args) -> method.getName().equals("toString") ? "statement[" + text + "]" : null);
  }

  /** Type 2, three returns, two of them branch targets. */
  public boolean execute() {
    if (calls > 10) {
      return false;
    }
    for (int i = 0; i < 3; i++) {
      if (i == calls) {
        return true;
      }
    }
    return calls % 2 == 0;
  }

  /** Type 3 with a switch, a loop, a handler, long and double locals. */
  public boolean execute(String sql) {
    long total = 0;
    double scale = 1.5;
    switch (sql.length() % 4) {
      case 0:
        total += 1;
        break;
      case 1:
        total += 2;
        return true;
      case 2:
        total += 3;
        break;
      default:
        for (int i = 0; i < sql.length(); i++) {
          total += sql.charAt(i);
        }
    }
    try {
      if (sql.startsWith("fail")) {
        throw new IllegalStateException(sql);
      }
      total = (long) (total * scale);
    } catch (IllegalStateException e) {
      return total > 100;
    }
    return total > 0;
  }

  /** Type 3 that throws: no exit callback on the way out. */
  public int executeUpdate(String sql) {
    if (sql.isEmpty()) {
      throw new IllegalArgumentException("empty");
    }
    return sql.length();
  }

  /** Type 4, a void method whose returns are branch targets. */
  public void close() {
    if (calls == 0) {
      return;
    }
    while (calls > 5) {
      calls--;
    }
  }

  /** Type 3 with JNDI method type 7. */
  public Object lookup(String name) {
    return name == null ? "nothing" : name.toUpperCase();
  }

  /** Type 5. */
  public void service(HttpServletRequest request, HttpServletResponse response) {
    calls += request == null ? 1 : 2;
  }

  /** Not a J2EE method: left alone. */
  public boolean execute(int x) {
    return x > 0;
  }
}
