package probee2e.app;

/** Switches (table and lookup), loops and many returns: the inserted blocks keep switch operands aligned. */
public class Flow {
  public static int classify(int k) {
    switch (k) {
      case 0:
        return 10;
      case 1:
        return 11;
      case 2:
      case 3:
        return 12;
      case 4:
        throw new IllegalArgumentException("four");
      default:
        break;
    }
    for (int i = 5; i < 10; i++) {
      if (i == k) {
        return i * 2;
      }
    }
    return -1;
  }

  public static String word(String w) {
    switch (w) {
      case "alpha":
        return "a";
      case "beta":
        return "b";
      default:
        return "?";
    }
  }

  public static long sparse(int k) {
    switch (k) {
      case -1000:
        return 1L;
      case 7:
        return 2L;
      case 100000:
        return 3L;
      default:
        break;
    }
    long sum = 0;
    for (int i = 0; i < k; i++) {
      sum += i;
    }
    return sum;
  }
}
