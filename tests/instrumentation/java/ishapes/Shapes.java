package ishapes;

import com.corvane.runtime.Callback;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * Code shapes the instrumentation must keep working: loops, switches,
 * recursion, exceptions through instrumented frames, constructors with
 * nested allocations and conditional arguments, static initialisers, long
 * and double locals, arrays. Prints its own results (which must not change
 * when instrumented) and then what Callback received.
 */
public class Shapes {
  static final int[] TABLE;
  static int clinitRuns;

  static {
    clinitRuns++;
    TABLE = new int[] {3, 1, 4, 1, 5};
  }

  static final class Node {
    final Node next;
    final int value;

    Node(Node next, int value) {
      this.next = next;
      this.value = value;
    }

    Node(int value, boolean flag) {
      this(flag ? new Node(null, value) : null, value * 2);
    }
  }

  static int leaf(int x) {
    return x + 1;
  }

  static int fib(int n) {
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
  }

  static int sw(int k) {
    switch (k) {
      case 0: return 10;
      case 1: return 11;
      case 2: return 12;
      case 7: return 17;
      default: break;
    }
    switch (k * 1000) {
      case 1000000: return -1;
      case 5000: return -5;
      default: return 0;
    }
  }

  static void thrower(int depth) {
    if (depth == 0) {
      throw new IllegalStateException("bottom");
    }
    thrower(depth - 1);
  }

  static int catcher() {
    int caught = 0;
    for (int i = 0; i < 4; i++) {
      try {
        thrower(2);
      } catch (IllegalStateException e) {
        caught++;
      }
    }
    return caught;
  }

  static double wide(long a, double b, int c) {
    long sum = a;
    double acc = b;
    for (int i = 0; i < c; i++) {
      sum += i;
      acc *= 1.5;
      if (sum > 100) {
        break;
      }
    }
    return sum + acc;
  }

  static int arrays() {
    int[][] grid = new int[3][4];
    String[] names = new String[2];
    long[] longs = new long[5];
    int total = grid.length * grid[0].length + names.length + longs.length;
    Object[] mixed = {new StringBuilder("x"), new ArrayList<String>(), "s"};
    return total + mixed.length;
  }

  static int nodes() {
    Node head = null;
    for (int i = 0; i < 5; i++) {
      head = new Node(head, i);
    }
    Node other = new Node(7, true);
    Node plain = new Node(8, false);
    int sum = 0;
    for (Node n = head; n != null; n = n.next) {
      sum += n.value;
    }
    return sum + other.next.value + plain.value;
  }

  static String loopWithEarlyReturn(List<String> items) {
    for (String item : items) {
      if (item.startsWith("b")) {
        return item;
      }
    }
    return "none";
  }

  public static void main(String[] args) {
    int s = 0;
    for (int i = 0; i < 1000; i++) {
      s += leaf(i);
    }
    List<String> items = new ArrayList<>();
    items.add("a");
    items.add("bee");
    System.out.println("leaf " + s);
    System.out.println("fib " + fib(10));
    System.out.println("sw " + sw(0) + " " + sw(7) + " " + sw(5) + " " + sw(1000) + " " + sw(3));
    System.out.println("catcher " + catcher());
    System.out.println("wide " + wide(90L, 2.0, 20));
    System.out.println("arrays " + arrays());
    System.out.println("nodes " + nodes());
    System.out.println("loop " + loopWithEarlyReturn(items));
    System.out.println("clinit " + clinitRuns + " " + TABLE.length);
    // What the callbacks saw, printed only when this class was instrumented.
    if (!Callback.CALLS.isEmpty()) {
      for (Map.Entry<Integer, int[]> e : Callback.CALLS.entrySet()) {
        System.out.println("CALL " + e.getKey() + " " + e.getValue()[0] + " " + e.getValue()[1]);
      }
      for (Map.Entry<String, Integer> e : Callback.ALLOCATIONS.entrySet()) {
        System.out.println("ALLOC " + e.getKey() + " " + e.getValue());
      }
    }
  }
}
